#pragma once

#include "KVRIOLib/render/KVRShaderID.h"

#include <QList>
#include <QString>
#include <QtGui/qopengl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

// The shader programs of one GL context, built from the GLSL resources and
// bound for a draw by id:
//
//     std::lock_guard locker(*context);                     // context current
//     auto shaders = KVRShaderManager::sharedShaderManager();
//     shaders->useShader(KVRShaderTexture, mvp, 1.0);
//     gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
//
// The process keeps one shared manager per context, forgotten (its
// programs deleted) when the context is destroyed; preview views build
// private managers with only the programs they need. Contexts of one share
// group do not share a manager: a program's uniforms belong to the program,
// so two contexts drawing at once with the same programs (two outputs) would
// draw with each other's matrices. Programs are built at construction only.
//
// Conversion and field programs drawn as 2-D passes (ids 0, 1, 2, 4, 13, 14)
// have a second build for draws at the source's own size: one texel fetch
// a pixel, without the filtering, size query and clamps that scaled draws
// need. useShader binds it when the viewport, set before the call, matches
// the source's size at 1:1 (a '2vuy' picture is twice its texture's width,
// a packed 4:2:2 output half its source's, whose width is even); otherwise
// it binds the general build. A draw at another size with the 1:1 build
// bound (the viewport changed after useShader) samples the nearest pixel.
//
// The '2vuy' item program (3) has such a build too, for a picture placed
// pixel for pixel on its target (the main video at the output's size, drawn
// once per field): an item's placement lies in its vertices, which the
// manager never sees, so the caller checks it (isPixelForPixel) and asks for
// that build with useShaderPixelForPixel.
//
// Threads. Construction compiles on the context current on the calling
// thread (for the engine's context: the thread holding its lock). useShader
// runs on any rendering thread holding the context lock; the manager's own
// lock, always taken inside the context lock, keeps two calls from
// interleaving their program and uniform settings. The accessors are
// read-only after construction, until deletePrograms.
class KVRShaderManager
{
public:
    // Programs have a place for ids 0 to 18.
    static constexpr std::size_t kProgramCount = 19;
    static constexpr std::size_t kUniformSlotCount = 17;
    // Where the sources are found: the resources built into the program.
    static inline const QString kResourceFolder = QStringLiteral(":/shaders");

    // The manager of the current context, built (all programs) on the
    // context's first call; a new context (an engine stopped and started
    // again, a second output) gets a manager of its own. Without a current
    // context nothing is kept (the console says so) and an empty manager is
    // answered. Shared, so that a caller in the middle of a draw keeps it
    // alive across a reset.
    static std::shared_ptr<KVRShaderManager> sharedShaderManager();
    // Forgets the shared managers of every context: the next
    // sharedShaderManager builds a new one on the context current then. The
    // old programs are not deleted (they go with their share group).
    static void resetShaderManager();

    // Every program, ids 0 to 18 in order.
    KVRShaderManager();
    // The listed programs, in list order; the others stay 0. Ids without a
    // place (19 and above) are not built.
    explicit KVRShaderManager(const QList<uint64_t> &shaders);
    // The same with the sources taken from another folder (sources being
    // worked on; tests).
    KVRShaderManager(const QList<uint64_t> &shaders, const QString &resourceFolder);
    // The programs are not deleted: they go with their share group.
    ~KVRShaderManager() = default;

    KVRShaderManager(const KVRShaderManager &) = delete;
    KVRShaderManager &operator=(const KVRShaderManager &) = delete;

    // The ids 0 to 18.
    static QList<uint64_t> allShaders();

    // Path of a source resource ("Texture.fsh") in the manager's resource
    // folder; empty when there is none.
    QString pathForResource(const QString &name) const;
    // Compiles the id's vertex and fragment sources; 0 for a source that
    // fails, 0 for both when the id has no sources.
    void getVertexShader(GLuint *vertexShader, GLuint *fragmentShader, uint64_t shader) const;
    // Builds the id's program: compiles both sources ("Load shader error
    // <id>" on the console and 0 when either fails), binds the attribute
    // locations of its group, links, looks its uniforms up and deletes the
    // shaders. The program is answered also when linking failed. Called by
    // the constructors.
    GLuint createProgramForShader(uint64_t shader);

    // Binds the id's program with its textures and uniforms for the caller's
    // draw; they stay set after the call. The overload must match the id:
    //   0, 1, 14                         target, upper field, lower field
    //   2, 4, 5, 6, 7, 8, 13, 15, 16, 20 target, texture (on unit 0)
    //   3, 9, 10, 17, 18                 matrix (16 floats, column-major), opacity
    //   11                               matrix, opacity, layer index
    //   12                               matrix
    //   19                               nothing (no program)
    // A program that is not built is bound as 0 (draws nothing). An overload
    // that does not match the id binds nothing and says so on the console.
    void useShader(uint64_t shader);
    void useShader(uint64_t shader, GLenum target, GLuint texture);
    void useShader(uint64_t shader, GLenum target, GLuint upperFieldTexture, GLuint lowerFieldTexture);
    void useShader(uint64_t shader, const GLfloat *matrix, double opacity);
    void useShader(uint64_t shader, const GLfloat *matrix, double opacity, uint32_t layerIndex);
    void useShader(uint64_t shader, const GLfloat *matrix);

    // Binds the 1:1 build of an item program (only 3 has one) with its
    // matrix and opacity, and the picture's size from the texture bound on
    // unit 0 (a '2vuy' texture: the picture is twice its width). False, with
    // nothing bound, when the id has no such build or no texture is bound:
    // the caller then binds the general build with useShader. Only for a
    // draw isPixelForPixel accepts: any other samples the nearest pixel.
    bool useShaderPixelForPixel(uint64_t shader, const GLfloat *matrix, double opacity);
    // Whether a draw puts each pixel of a picture of pictureWidth x
    // pictureHeight on exactly one pixel of the viewport: every vertex (x,
    // y, z with texture coordinate s, t; `count` of them) lands, through the
    // matrix and the viewport (x, y, width, height), at the same
    // whole-pixel offset from its texture coordinate scaled to the picture,
    // mirrored or not, with one w for all (no perspective). Such a draw
    // samples every pixel at its centre, so the nearest pixel is the exact
    // one. Pure arithmetic, no GL call.
    static bool isPixelForPixel(const GLfloat *matrix, const GLint viewport[4], const float (*positions)[3],
                                const float (*textureCoordinates)[2], int count, int pictureWidth,
                                int pictureHeight);

    // The program of an id, 0 when not built or without a place.
    GLuint program(uint64_t shader) const;
    // The id's build for draws at the source's own size; 0 when the id has
    // none or it is not built.
    GLuint oneToOneProgram(uint64_t shader) const;
    // The location held by a uniform slot (-1 when none): with slots shared
    // between programs, the last program built that has it.
    GLint uniformLocationInSlot(std::size_t slot) const;
    QString resourceFolder() const { return m_resourceFolder; }

    // Deletes the programs on the context current here, which must be the
    // one that built them, and binds 0 from then on. The shared manager of
    // a context does so as the context ends.
    void deletePrograms();

private:
    enum class Arguments { None, Texture, TwoTextures, MatrixOpacity, MatrixOpacityLayer, Matrix };

    void build(const QList<uint64_t> &shaders);
    GLuint createOneToOneProgram(uint64_t shader);
    bool begin(uint64_t shader, Arguments given, const char *overload, bool bindProgram = true);
    GLint location(uint64_t shader, std::size_t slot) const;
    // Binds the id's 1:1 build with its sampler slot(s) set, when it has one
    // and the viewport matches the source textures bound on units 0 (and 1).
    bool useOneToOneProgram(uint64_t shader, GLenum target, bool twoTextures);

    QString m_resourceFolder;
    std::array<GLuint, kProgramCount> shaders{};
    std::array<GLint, kUniformSlotCount> uniforms{};
    // Each program's own locations by slot. The slots above keep one
    // location per name across programs, which holds only while the driver
    // gives every program the same location for a shared name; binding uses
    // these, so a driver that numbers them otherwise still draws right.
    std::array<std::array<GLint, kUniformSlotCount>, kProgramCount> m_programUniforms{};
    // The 1:1 builds, their own sampler locations by slot and the location
    // of their "pictureSize" uniform.
    std::array<GLuint, kProgramCount> m_oneToOnePrograms{};
    std::array<std::array<GLint, kUniformSlotCount>, kProgramCount> m_oneToOneUniforms{};
    std::array<GLint, kProgramCount> m_pictureSizeLocations{};
    // "fieldRowShift" of the 1:1 builds that weave fields (-1: none).
    std::array<GLint, kProgramCount> m_fieldRowShiftLocations{};
    std::mutex shaderLock;
};

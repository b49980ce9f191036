/*
 * Checks which programs the shader manager builds, what its useShader forms bind and set, how it
 * reports failures, and how the shared manager follows the current GL context. The helpers read
 * state back from GL, so results are compared with what a draw would really use. Tests with a
 * manager of their own get it from a list of ids, a resource folder or the default set. The shared
 * manager outlives a single test, so the tests that use it reset it first and again when done or
 * let its context end. The last group draws a texture and reads a pixel, since valid program names
 * alone do not prove that the right program is used.
 */
#include "ShaderTestSupport.h"

#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using vantelo::test::ShaderTest;

namespace {

// Starts from -1, so a query that wrote nothing is not mistaken for 0, which means that no program
// is current.
GLint currentProgram(QOpenGLFunctions_3_3_Core *gl)
{
    GLint program = -1;
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

// Looking at a unit means making it active, so the active unit is saved and put back; the check
// itself leaves the state under test unchanged.
GLint boundTexture(QOpenGLFunctions_3_3_Core *gl, int unit, GLenum binding = GL_TEXTURE_BINDING_2D)
{
    GLint active = 0;
    gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    gl->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    GLint texture = -1;
    gl->glGetIntegerv(binding, &texture);
    gl->glActiveTexture(GLenum(active));
    return texture;
}

// A name the linker dropped as unused has location -1 just like a misspelt one. Both are reported
// here, and the -1 returned cannot pass for a sampler unit.
GLint intUniform(QOpenGLFunctions_3_3_Core *gl, GLuint program, const char *name)
{
    const GLint where = gl->glGetUniformLocation(program, name);
    EXPECT_GE(where, 0) << name;
    GLint value = -1;
    if (where >= 0)
        gl->glGetUniformiv(program, where, &value);
    return value;
}

// GL writes as many floats as the uniform has, whatever count says, so count must match its type:
// 16 for a 4 x 4 matrix, 1 for a float. A missing uniform leaves the values at -1.
std::vector<float> floatUniform(QOpenGLFunctions_3_3_Core *gl, GLuint program, const char *name, int count)
{
    const GLint where = gl->glGetUniformLocation(program, name);
    EXPECT_GE(where, 0) << name;
    std::vector<float> values(std::size_t(count), -1.0f);
    if (where >= 0)
        gl->glGetUniformfv(program, where, values.data());
    return values;
}

// Copies the built-in shader files into a temporary folder, where a test can damage them without
// touching the resources, and returns that folder.
QString copyOfResources(const QString &name)
{
    const QString folder = vantelo::test::makeTempFolder(name);
    const QDir resources(QStringLiteral(":/shaders"));
    for (const QString &file : resources.entryList(QDir::Files)) {
        const QString target = QDir(folder).filePath(file);
        EXPECT_TRUE(QFile::copy(resources.filePath(file), target)) << file.toStdString();
        // Files in the Qt resource system are read-only and their copies inherit that, so write
        // permission is added for the tests that overwrite one.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
    return folder;
}

} // namespace

TEST_F(ShaderTest, EveryProgramCompilesAndLinks)
{
    // The constructor compiles and links straight away, so capturing has to begin before the
    // manager is declared.
    testing::internal::CaptureStderr();
    KVRShaderManager manager;
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("Load shader error"), std::string::npos) << console;
    EXPECT_EQ(console.find("Failed to link"), std::string::npos) << console;
    // Not even a warning (the technical log keeps its messages on standard
    // error until it has a receiver).
    EXPECT_EQ(console.find("Shader compilation failed"), std::string::npos) << console;

    // Ids run without gaps from 0 to kProgramCount - 1, and all of them must have a program here.
    // The two ids checked after the loop therefore lie outside that range.
    for (uint64_t id = 0; id < KVRShaderManager::kProgramCount; ++id) {
        const GLuint program = manager.program(id);
        ASSERT_NE(program, 0u) << "shader " << id;
        GLint linked = GL_FALSE;
        gl()->glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked) << "shader " << id;
        // The shaders are deleted once linked.
        GLint attached = -1;
        gl()->glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
        EXPECT_EQ(attached, 0) << "shader " << id;
    }
    EXPECT_EQ(manager.program(KVRShaderNone), 0u);
    EXPECT_EQ(manager.program(KVRShaderDeinterlaceTop), 0u) << "named sources, no program";

    // The top-field sources are there and compile all the same.
    GLuint vertex = 0;
    GLuint fragment = 0;
    manager.getVertexShader(&vertex, &fragment, KVRShaderDeinterlaceTop);
    EXPECT_NE(vertex, 0u);
    EXPECT_NE(fragment, 0u);
    // Both variables still hold the names from the call before, so this also shows that they are
    // overwritten with 0 and not left alone.
    manager.getVertexShader(&vertex, &fragment, KVRShaderNone);
    EXPECT_EQ(vertex, 0u) << "no sources: 0 for both";
    EXPECT_EQ(fragment, 0u);

    // Attribute locations of each group.
    struct Attribute {
        uint64_t id;
        const char *name;
        GLint location;
    };
    // These locations have to agree with the vertex arrays the programs are drawn with: the 2-D
    // quad supplies texture coordinates at 1, the 3-D quad at 2. A mismatch raises no GL error;
    // the shader would simply read other data.
    const Attribute attributes[] = {
        {KVRShaderYuv2rgb, "position", 0},         {KVRShaderYuv2rgb, "texCoord", 1},
        {KVRShaderDeinterlace, "position", 0},     {KVRShaderTexture, "inPosition", 0},
        {KVRShaderTexture, "inTexCoord", 2},       {KVRShaderColor, "inColor", 1},
        {KVRShaderInstanced, "inPosition", 0},     {KVRShaderInstanced, "instance_color", 1},
        {KVRShaderInstanced, "instance_position", 2},
    };
    for (const Attribute &attribute : attributes)
        EXPECT_EQ(gl()->glGetAttribLocation(manager.program(attribute.id), attribute.name), attribute.location)
            << attribute.id << " " << attribute.name;

    // Shared slots keep the location of the last program built that has them.
    EXPECT_EQ(manager.uniformLocationInSlot(9),
              gl()->glGetUniformLocation(manager.program(KVRShaderDeinterlace2rgbBlend3D), "MVP"));
    // GL uses -1 for "no such uniform" as well, and glUniform calls ignore that location, so an
    // empty slot does no harm if it is used.
    EXPECT_EQ(manager.uniformLocationInSlot(1), -1) << "slot 1 holds nothing";
}

TEST_F(ShaderTest, TheSharedManagerIsBuiltOnceUntilReset)
{
    // An earlier test may have left a shared manager behind; without this the first call could
    // return that one.
    KVRShaderManager::resetShaderManager();
    const auto first = KVRShaderManager::sharedShaderManager();
    ASSERT_TRUE(first);
    EXPECT_EQ(KVRShaderManager::sharedShaderManager(), first);
    EXPECT_NE(first->program(KVRShaderTexture), 0u);

    KVRShaderManager::resetShaderManager();
    const auto second = KVRShaderManager::sharedShaderManager();
    // Since first still holds the old manager, its memory cannot be reused, and different pointers
    // really mean different managers.
    EXPECT_NE(second, first);
    // A holder of the old manager can still bind with it.
    const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    first->useShader(KVRShaderTexture, identity, 1.0);
    EXPECT_EQ(currentProgram(gl()), GLint(first->program(KVRShaderTexture)));
    gl()->glUseProgram(0);
    KVRShaderManager::resetShaderManager();
}

TEST_F(ShaderTest, APrivateManagerBuildsOnlyTheListedPrograms)
{
    // Besides two real programs the list names ids that have none, and 99, which is beyond the
    // table. They have to be passed over without an error or an access out of range.
    KVRShaderManager manager(QList<uint64_t>{KVRShaderYuv2rgb, KVRShaderDeintBlur, KVRShaderNone,
                                             KVRShaderDeinterlaceTop, 99});
    for (uint64_t id = 0; id < KVRShaderManager::kProgramCount; ++id) {
        if (id == KVRShaderYuv2rgb || id == KVRShaderDeintBlur) {
            EXPECT_NE(manager.program(id), 0u) << id;
        } else {
            EXPECT_EQ(manager.program(id), 0u) << id;
        }
    }
    EXPECT_EQ(manager.program(99), 0u);

    // A program that is not built binds as 0 and sets no uniform (no GL
    // error from uniforms without a program).
    gl()->glUseProgram(manager.program(KVRShaderYuv2rgb));
    const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A real program was made current just before, so the 0 found afterwards must come from this
    // call. The uniforms have to be skipped too, as setting one without a program is
    // GL_INVALID_OPERATION.
    manager.useShader(KVRShaderTexture, identity, 0.5);
    EXPECT_EQ(currentProgram(gl()), 0);
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

// Goes through the forms of useShader in turn: two textures, one texture, matrix with opacity, the
// same with a layer index, and matrix alone. Uniform values are read from the program object
// itself, so they can be checked after the call.
TEST_F(ShaderTest, UseShaderBindsTheTexturesAndSetsTheUniformsOfEachId)
{
    KVRShaderManager manager;
    // The colour does not matter, as nothing is drawn here and only the texture names are
    // compared.
    uint32_t texel = 0xff00ff00u;
    const GLuint first = makeTexture(1, 1, &texel);
    const GLuint second = makeTexture(1, 1, &texel);

    // Two fields: units 0 and 1, samplers 0 and 1, unit 0 left active.
    for (uint64_t id : {KVRShaderInterlace, KVRShaderInterlace2yuv, KVRShaderInterlace2yuv422}) {
        manager.useShader(id, GL_TEXTURE_2D, first, second);
        const GLuint program = manager.program(id);
        EXPECT_EQ(currentProgram(gl()), GLint(program)) << id;
        EXPECT_EQ(boundTexture(gl(), 0), GLint(first)) << id;
        EXPECT_EQ(boundTexture(gl(), 1), GLint(second)) << id;
        EXPECT_EQ(intUniform(gl(), program, "upperFieldTexture"), 0) << id;
        EXPECT_EQ(intUniform(gl(), program, "lowerFieldTexture"), 1) << id;
        GLint active = 0;
        gl()->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE0) << id;
    }

    // One texture: unit 0 and the id's sampler.
    struct OneTexture {
        uint64_t id;
        const char *sampler;
    };
    // Sampler names come from the shader sources and do not follow from the id:
    // KVRShaderDeinterlaceBlend reads "rgbaTexture", while KVRShaderDeinterlace2rgbBlend reads
    // "yuvTexture".
    const OneTexture single[] = {
        {KVRShaderYuv2rgb, "yuvTexture"},
        {KVRShaderRgb2yuv, "rgbaTexture"},
        {KVRShaderDeinterlace, "interlacedTexture"},
        {KVRShaderDeinterlace2rgb, "interlacedTexture"},
        {KVRShaderBlur, "textureToBlur"},
        {KVRShaderDeintBlur, "textureToBlur"},
        {KVRShaderRgb2yuv422, "rgbaTexture"},
        {KVRShaderDeinterlaceBlend, "rgbaTexture"},
        {KVRShaderDeinterlace2rgbBlend, "yuvTexture"},
    };
    for (const OneTexture &entry : single) {
        const GLuint program = manager.program(entry.id);
        // Start from a sampler that is not 0, to see it set.
        gl()->glUseProgram(program);
        // Samplers are 0 after linking, so without this a useShader that never set them would
        // pass. glUniform1i writes to the current program, hence the glUseProgram before it.
        gl()->glUniform1i(gl()->glGetUniformLocation(program, entry.sampler), 5);
        // Program and texture are unbound again, so what the checks find afterwards was bound by
        // useShader and not by this preparation.
        gl()->glUseProgram(0);
        gl()->glActiveTexture(GL_TEXTURE0);
        gl()->glBindTexture(GL_TEXTURE_2D, 0);
        manager.useShader(entry.id, GL_TEXTURE_2D, second);
        EXPECT_EQ(currentProgram(gl()), GLint(program)) << entry.id;
        EXPECT_EQ(boundTexture(gl(), 0), GLint(second)) << entry.id;
        EXPECT_EQ(intUniform(gl(), program, entry.sampler), 0) << entry.id;
    }

    // Top-field id: the texture only, no program.
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    manager.useShader(KVRShaderDeinterlaceTop, GL_TEXTURE_2D, first);
    EXPECT_EQ(currentProgram(gl()), 0);
    EXPECT_EQ(boundTexture(gl(), 0), GLint(first));

    // Item programs: matrix (not transposed), opacity as a float, sampler 0.
    GLfloat matrix[16];
    // Sixteen different values, 0.25 to 4.0 in quarters, which floats hold exactly, so they can be
    // compared for equality. A transposed upload would swap entry 1 (0.5) with entry 4 (1.25).
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i + 1) / 4.0f;
    for (uint64_t id : {KVRShaderYuv2rgb3D, KVRShaderTexture, KVRShaderDeinterlaceBlend3D,
                        KVRShaderDeinterlace2rgbBlend3D}) {
        manager.useShader(id, matrix, 0.25);
        const GLuint program = manager.program(id);
        EXPECT_EQ(currentProgram(gl()), GLint(program)) << id;
        EXPECT_EQ(intUniform(gl(), program, "inSampler2D"), 0) << id;
        EXPECT_EQ(floatUniform(gl(), program, "MVP", 16), std::vector<float>(matrix, matrix + 16)) << id;
        EXPECT_FLOAT_EQ(floatUniform(gl(), program, "uOpacity", 1)[0], 0.25f) << id;
    }
    manager.useShader(KVRShaderColor, matrix, 0.75);
    EXPECT_EQ(currentProgram(gl()), GLint(manager.program(KVRShaderColor)));
    EXPECT_EQ(floatUniform(gl(), manager.program(KVRShaderColor), "MVP", 16), std::vector<float>(matrix, matrix + 16));
    EXPECT_FLOAT_EQ(floatUniform(gl(), manager.program(KVRShaderColor), "uOpacity", 1)[0], 0.75f);

    // Array layer: index 7 and opacity 0.5 as floats.
    manager.useShader(KVRShaderTextureArray, matrix, 0.5, 7u);
    const GLuint array = manager.program(KVRShaderTextureArray);
    EXPECT_EQ(currentProgram(gl()), GLint(array));
    EXPECT_EQ(intUniform(gl(), array, "uSampler2DArray"), 0);
    EXPECT_EQ(floatUniform(gl(), array, "MVP", 16), std::vector<float>(matrix, matrix + 16));
    EXPECT_FLOAT_EQ(floatUniform(gl(), array, "uOpacity", 1)[0], 0.5f);
    EXPECT_FLOAT_EQ(floatUniform(gl(), array, "uTextureIndex", 1)[0], 7.0f);

    // This id takes the matrix alone; the colours and positions of the instances are vertex
    // attributes.
    manager.useShader(KVRShaderInstanced, matrix);
    EXPECT_EQ(currentProgram(gl()), GLint(manager.program(KVRShaderInstanced)));
    EXPECT_EQ(floatUniform(gl(), manager.program(KVRShaderInstanced), "MVP", 16),
              std::vector<float>(matrix, matrix + 16));
    // GL only marks a program for deletion while it is current, so none is left bound when the
    // manager goes out of scope.
    gl()->glUseProgram(0);
}

TEST_F(ShaderTest, NoProgramLeavesEverythingElseAsItWas)
{
    KVRShaderManager manager(QList<uint64_t>{KVRShaderTexture});
    uint32_t texel = 0;
    const GLuint first = makeTexture(1, 1, &texel);
    const GLuint second = makeTexture(1, 1, &texel);
    // Two units get different textures and unit 3 stays active, none of which is the default
    // state. A call that reset the active unit or unbound textures would be noticed.
    gl()->glActiveTexture(GL_TEXTURE1);
    gl()->glBindTexture(GL_TEXTURE_2D, second);
    gl()->glActiveTexture(GL_TEXTURE3);
    gl()->glBindTexture(GL_TEXTURE_2D, first);
    gl()->glUseProgram(manager.program(KVRShaderTexture));

    manager.useShader(KVRShaderNone);
    EXPECT_EQ(currentProgram(gl()), 0);
    GLint active = 0;
    gl()->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    EXPECT_EQ(boundTexture(gl(), 1), GLint(second));
    EXPECT_EQ(boundTexture(gl(), 3), GLint(first));
    gl()->glActiveTexture(GL_TEXTURE0);
}

// The form of useShader has to suit the id. Here a matrix program is given a target and a texture,
// and the call must change nothing but write a message.
TEST_F(ShaderTest, ArgumentsOfAnotherShaderBindNothingAndSaySo)
{
    KVRShaderManager manager(QList<uint64_t>{KVRShaderTexture, KVRShaderYuv2rgb});
    uint32_t texel = 0;
    const GLuint texture = makeTexture(1, 1, &texel);
    // A program other than the one asked for is made current, so "left as it was" can be told
    // apart both from "bound" and from "unbound".
    gl()->glUseProgram(manager.program(KVRShaderYuv2rgb));
    testing::internal::CaptureStderr();
    manager.useShader(KVRShaderTexture, GL_TEXTURE_2D, texture);
    const std::string console = testing::internal::GetCapturedStderr();
    // The message names the id, what it takes and what it was given, so a wrong call can be found
    // from the log alone.
    EXPECT_NE(console.find("useShader: shader 10 takes matrix, opacity, not target, texture"), std::string::npos)
        << console;
    EXPECT_EQ(currentProgram(gl()), GLint(manager.program(KVRShaderYuv2rgb))) << "nothing bound";
    EXPECT_EQ(boundTexture(gl(), 0), 0);
    gl()->glUseProgram(0);
}

// Damages three files in three ways and expects three programs to be missing, with a different log
// text for each cause, while the rest are still built.
TEST_F(ShaderTest, ABadResourceLosesOnlyItsOwnProgram)
{
    const QString folder = copyOfResources(QStringLiteral("shaders"));
    // Missing, unreadable (a folder where the file should be) and not UTF-8.
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("Blur.fsh"))));
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("Color.fsh"))));
    // A folder with the file's name is found by the lookup but cannot be opened for reading, which
    // separates a read error from a missing file.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("Color.fsh")));
    {
        // The inner block closes the file, and so writes it to disk, before the manager reads it.
        QFile file(QDir(folder).filePath(QStringLiteral("Instanced.fsh")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The bytes 0xff and 0xfe never occur in UTF-8. They stand in a GLSL comment, so it is the
        // decoding that is under test and not the shader's syntax.
        file.write(QByteArray("out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); } // \xff\xfe\n"));
    }

    testing::internal::CaptureStderr();
    KVRShaderManager manager(KVRShaderManager::allShaders(), folder);
    const std::string console = testing::internal::GetCapturedStderr();

    EXPECT_EQ(manager.program(KVRShaderBlur), 0u);
    EXPECT_EQ(manager.program(KVRShaderColor), 0u);
    EXPECT_EQ(manager.program(KVRShaderInstanced), 0u);
    for (uint64_t id = 0; id < KVRShaderManager::kProgramCount; ++id) {
        if (id != KVRShaderBlur && id != KVRShaderColor && id != KVRShaderInstanced) {
            EXPECT_NE(manager.program(id), 0u) << id;
        }
    }
    // All three failures end in "Load shader error" and a number; the line before tells the cause.
    // A missing file (7) has no such line, an unreadable one (9) has "error loading shader", and
    // one that is not UTF-8 (12) has "Error code 007".
    EXPECT_NE(console.find("Load shader error 7\n"), std::string::npos) << console;
    EXPECT_NE(console.find("error loading shader\nLoad shader error 9\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Error code 007\nLoad shader error 12\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("error loading shader\nLoad shader error 7"), std::string::npos)
        << "a missing file is not a read error";

    // The lookup uses the folder given to the constructor: the removed file gives an empty path,
    // although a file of that name exists in the built-in resources.
    EXPECT_EQ(manager.pathForResource(QStringLiteral("Blur.fsh")), QString());
    EXPECT_EQ(manager.pathForResource(QStringLiteral("Rgb2yuv 422.fsh")),
              QDir(folder).filePath(QStringLiteral("Rgb2yuv 422.fsh")));
}

TEST_F(ShaderTest, ResourcesAreFoundByName)
{
    // An empty list builds nothing, but the lookup does not depend on programs and falls back on
    // the built-in resources.
    KVRShaderManager manager(QList<uint64_t>{});
    EXPECT_EQ(manager.pathForResource(QStringLiteral("Texture.fsh")), QStringLiteral(":/shaders/Texture.fsh"));
    EXPECT_EQ(manager.pathForResource(QStringLiteral("Rgb2yuv 422.vsh")), QStringLiteral(":/shaders/Rgb2yuv 422.vsh"));
    // There is a Texture.fsh but no Texture.vsh, so a name must match a whole file name. An empty
    // name also gives an empty path, not the path of the folder.
    EXPECT_EQ(manager.pathForResource(QStringLiteral("Texture.vsh")), QString());
    EXPECT_EQ(manager.pathForResource(QString()), QString());
    for (uint64_t id = 0; id < KVRShaderManager::kProgramCount; ++id)
        EXPECT_EQ(manager.program(id), 0u);
}

// A plain TEST without the fixture, because this case needs a thread on which no context is
// current.
TEST(ShaderManagerWithoutContext, TheSharedManagerIsNotBuiltWithoutACurrentContext)
{
    KVRShaderManager::resetShaderManager();
    // A context left current by an earlier test would make the next call build real programs, so
    // the precondition is checked before going on.
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    testing::internal::CaptureStderr();
    const auto empty = KVRShaderManager::sharedShaderManager();
    const std::string console = testing::internal::GetCapturedStderr();
    // The caller gets an empty manager and not a null pointer, so it can be used without a check:
    // its programs are 0.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->program(KVRShaderTexture), 0u);
    EXPECT_NE(console.find("sharedShaderManager: no current GL context"), std::string::npos) << console;
    EXPECT_EQ(console.find("Load shader error"), std::string::npos) << "nothing compiled";

    // With a context, the next call builds the real one.
    KVROpenGLContext context;
    ASSERT_TRUE(context.isValid());
    {
        // Locking the context makes it current on this thread until the guard goes, which is what
        // the shared manager looks for.
        std::lock_guard locker(context);
        const auto built = KVRShaderManager::sharedShaderManager();
        // The empty manager must not have been kept as the shared one, or the first call made too
        // early would leave the program without shaders for good.
        EXPECT_NE(built, empty);
        EXPECT_NE(built->program(KVRShaderTexture), 0u);
        // Reset inside the lock, since GL objects can only be deleted while a context that owns
        // them is current.
        KVRShaderManager::resetShaderManager();
    }
}

namespace {

// Draws a 2 x 2 texture of one colour with the shared manager's texture
// program into a 4 x 4 frame buffer on the context current here, and reads
// the middle pixel back (all -1 when there is no context). Everything it
// makes is deleted again. betweenBindAndDraw runs after the program and its
// uniforms are set, before the draw.
std::array<int, 4> colourDrawnWithTheSharedManager(const std::array<uint8_t, 4> &colour,
                                                   const std::function<void()> &betweenBindAndDraw = {})
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    // The result is in ints so that -1 is possible: no byte read back can equal it, and a missing
    // context never passes for a colour.
    if (!gl)
        return {-1, -1, -1, -1};
    // All four texels have the same colour, so the result does not depend on where the quad is
    // sampled.
    const std::vector<uint8_t> texels = {colour[0], colour[1], colour[2], colour[3], colour[0], colour[1],
                                         colour[2], colour[3], colour[0], colour[1], colour[2], colour[3],
                                         colour[0], colour[1], colour[2], colour[3]};
    GLuint source = 0;
    GLuint target = 0;
    gl->glGenTextures(1, &source);
    gl->glGenTextures(1, &target);
    for (GLuint texture : {source, target}) {
        // Tells the two textures apart by name: the source is 2 x 2 with data, the target 4 x 4
        // with storage only.
        const int side = texture == source ? 2 : 4;
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter expects mipmaps. With level 0 alone such a texture is
        // incomplete and would not give its colour when sampled.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         texture == source ? texels.data() : nullptr);
    }
    GLuint frameBuffer = 0;
    gl->glGenFramebuffers(1, &frameBuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    GLuint buffer = 0;
    GLuint vertexArray = 0;
    KVROpenGLUtility::createDefaultVertex3DBuffer(&buffer, &vertexArray);

    gl->glViewport(0, 0, 4, 4);
    // With blending on, the colour read back could be a mixture with the cleared background.
    gl->glDisable(GL_BLEND);
    // If the quad misses the target, the pixel stays at 0, 0, 0, 0, which differs from the colours
    // the tests expect.
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The shared manager is asked for here, with the drawing context current, so it is that
    // context's program that is bound.
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderTexture, identity, 1.0);
    if (betweenBindAndDraw)
        betweenBindAndDraw();
    // This form of useShader takes no texture, only sets the sampler to unit 0, so the source is
    // bound here. It comes after the callback, which therefore cannot change which texture is
    // drawn.
    gl->glBindTexture(GL_TEXTURE_2D, source);
    gl->glBindVertexArray(vertexArray);
    gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    uint8_t pixel[4] = {};
    // Pixel (2, 2) of the 4 x 4 target lies well inside the quad, away from its edges.
    gl->glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);

    gl->glUseProgram(0);
    gl->glBindVertexArray(0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &frameBuffer);
    gl->glDeleteVertexArrays(1, &vertexArray);
    gl->glDeleteBuffers(1, &buffer);
    const GLuint textures[] = {source, target};
    gl->glDeleteTextures(2, textures);
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

} // namespace

// An output stopped and started again renders on a new context: the shared
// programs must be those of the context drawing, never the names of one that
// has gone (which a new context does not have, or has for other programs).
TEST(ShaderManagerAcrossContexts, ANewContextAfterTheLastOneWentDrawsWithProgramsOfItsOwn)
{
    KVRShaderManager::resetShaderManager();
    const std::array<uint8_t, 4> colour{200, 100, 50, 255};
    const std::array<int, 4> expected{200, 100, 50, 255};
    // A weak pointer, so that the test itself does not keep the manager alive. In the first round
    // it is empty and counts as expired; later it shows whether the manager went with its context.
    std::weak_ptr<KVRShaderManager> previous;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        KVROpenGLContext context(nullptr);
        ASSERT_TRUE(context.isValid());
        // Declared after the context, so at the end of a round the managers go first, then the
        // lock, and the context last.
        std::lock_guard locker(context);
        EXPECT_TRUE(previous.expired()) << "the manager of a context that has gone is forgotten";
        // A private manager first, so that names of the old context's
        // programs are taken by other programs here.
        KVRShaderManager other(QList<uint64_t>{KVRShaderColor, KVRShaderYuv2rgb});
        const auto shared = KVRShaderManager::sharedShaderManager();
        // A name alone proves little, as it may belong to some other program of this context. The
        // colour drawn on the next line shows that it is the right one.
        EXPECT_TRUE(context.functions()->glIsProgram(shared->program(KVRShaderTexture)));
        EXPECT_EQ(colourDrawnWithTheSharedManager(colour), expected);
        previous = shared;
    }
}

// Contexts living side by side, shared or not, each have a manager and
// programs of their own; a context that ends takes its programs with it,
// even when its share group lives on.
TEST(ShaderManagerAcrossContexts, EachContextHasItsOwnManager)
{
    KVRShaderManager::resetShaderManager();
    KVROpenGLContext first(nullptr);
    KVROpenGLContext second(nullptr);
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    // Held by a pointer so that it can be ended in the middle of the test while the other two
    // contexts live on.
    auto sharing = std::make_unique<KVROpenGLContext>(first.openGLContext());
    ASSERT_TRUE(sharing->isValid());

    // Makes the context current for the length of the call, draws once with its shared manager and
    // hands that manager back, which keeps it alive after the lock is released.
    const auto managerOf = [](KVROpenGLContext &context) {
        std::lock_guard locker(context);
        const auto manager = KVRShaderManager::sharedShaderManager();
        EXPECT_EQ(colourDrawnWithTheSharedManager({10, 220, 130, 255}), (std::array<int, 4>{10, 220, 130, 255}));
        return manager;
    };
    const auto ofFirst = managerOf(first);
    const auto ofSecond = managerOf(second);
    const auto ofSharing = managerOf(*sharing);
    EXPECT_NE(ofFirst, ofSecond);
    EXPECT_NE(ofSharing, ofFirst) << "a context sharing with another has programs of its own";
    // Contexts of one share group have their program names in common, so equal names would mean
    // one program used by both. The first and second contexts do not share, and their names may
    // coincide; there only the managers are compared.
    EXPECT_NE(ofSharing->program(KVRShaderTexture), ofFirst->program(KVRShaderTexture));
    EXPECT_EQ(managerOf(first), ofFirst) << "asked again, the same";

    // The names are noted while the context lives, because the manager answers 0 once it has
    // ended.
    const GLuint program = ofSharing->program(KVRShaderTexture);
    const GLuint oneToOne = ofSharing->oneToOneProgram(KVRShaderYuv2rgb3D);
    ASSERT_NE(oneToOne, 0u);
    sharing.reset();
    // The manager object still exists, held by ofSharing, but has given up its programs, so a late
    // caller does not bind a name that is gone.
    EXPECT_EQ(ofSharing->program(KVRShaderTexture), 0u) << "the ended context's manager binds nothing";
    // Asking GL needs a current context. The first one shares its names with the ended one, so a
    // program left behind would still be visible from here.
    std::lock_guard locker(first);
    EXPECT_FALSE(first.functions()->glIsProgram(program)) << "deleted with its context, not left to the group";
    EXPECT_FALSE(first.functions()->glIsProgram(oneToOne));
    EXPECT_TRUE(first.functions()->glIsProgram(ofFirst->program(KVRShaderTexture)));
    KVRShaderManager::resetShaderManager();
}

// Two outputs render at once on two contexts of one share group, each
// setting a program's uniforms and then drawing. One context's settings
// made between the other's and its draw (here: another matrix, putting the
// quad off the target) must not reach the other's draw.
TEST(ShaderManagerAcrossContexts, AnotherContextsSettingsNeverReachADraw)
{
    KVRShaderManager::resetShaderManager();
    KVROpenGLContext first(nullptr);
    ASSERT_TRUE(first.isValid());
    KVROpenGLContext sharing(first.openGLContext());
    ASSERT_TRUE(sharing.isValid());
    std::lock_guard locker(first);
    // Runs between the first context's uniforms and its draw, standing in for a second output that
    // happens to bind at that moment. Doing it on one thread makes the order certain.
    const auto otherOutputBinds = [&sharing] {
        // Locked on this thread too: current until released, then the
        // first context is current again.
        std::lock_guard other(sharing);
        // Columns come first, so entry 12 is the shift in x. The quad moves from -1..1 to 9..11,
        // wholly outside the visible range, and would draw nothing.
        const GLfloat elsewhere[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
        KVRShaderManager::sharedShaderManager()->useShader(KVRShaderTexture, elsewhere, 1.0);
    };
    // Uniform values belong to the program object, so two contexts using one program would
    // overwrite each other's matrix. The pixel would then be the cleared 0, 0, 0, 0 instead of
    // this colour.
    EXPECT_EQ(colourDrawnWithTheSharedManager({200, 100, 50, 255}, otherOutputBinds),
              (std::array<int, 4>{200, 100, 50, 255}));
    KVRShaderManager::resetShaderManager();
}

#include "KVRIOLib/render/KVRShaderManager.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderUtility.h"

#include <QDir>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>


// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initShaderResources()
{
    Q_INIT_RESOURCE(KVRShaders);
}

namespace {

void registerShaderResources()
{
    static std::once_flag once;
    std::call_once(once, initShaderResources);
}

// Uniform slots, shared between the programs that have a uniform of the same
// name and role.
enum Slot : std::size_t {
    InterlacedTexture = 0,
    UpperFieldTexture = 2,
    LowerFieldTexture = 3,
    RgbaTexture = 4,
    YuvTexture = 5,
    TextureToBlur = 6,
    ColorOpacity = 7,
    InSampler2D = 8,
    ItemMVP = 9,
    ItemOpacity = 10,
    Sampler2DArray = 11,
    ArrayMVP = 12,
    ArrayOpacity = 13,
    ArrayTextureIndex = 14,
    InstancedMVP = 15,
    Rgb2yuv422Texture = 16,
};

// Vertex attribute groups: P position/texCoord, Q position, I item vertex,
// N instanced squares.
enum class Group { P, Q, I, N };

struct Uniform {
    const char *name = nullptr; // null: no more uniforms
    Slot slot = InterlacedTexture;
};

struct Description {
    const char *vertex = nullptr;
    const char *fragment = nullptr;
    Group group = Group::P;
    Uniform uniforms[4];
};

const Description &descriptionOf(uint64_t shader)
{
    static const Description none{};
    static const Description table[] = {
        {"Interlace.vsh", "Interlace.fsh", Group::P,
         {{"upperFieldTexture", UpperFieldTexture}, {"lowerFieldTexture", LowerFieldTexture}}},
        {"Interlace2yuv.vsh", "Interlace2yuv.fsh", Group::P,
         {{"upperFieldTexture", UpperFieldTexture}, {"lowerFieldTexture", LowerFieldTexture}}},
        {"Yuv2rgb.vsh", "Yuv2rgb.fsh", Group::P, {{"yuvTexture", YuvTexture}}},
        {"ItemTexture.vsh", "Yuv2rgb3D.fsh", Group::I,
         {{"inSampler2D", InSampler2D}, {"MVP", ItemMVP}, {"uOpacity", ItemOpacity}}},
        {"Rgb2yuv.vsh", "Rgb2yuv.fsh", Group::P, {{"rgbaTexture", RgbaTexture}}},
        {"Deinterlace.vsh", "Deinterlace.fsh", Group::Q, {{"interlacedTexture", InterlacedTexture}}},
        {"Deinterlace2rgb.vsh", "Deinterlace2rgb.fsh", Group::Q, {{"interlacedTexture", InterlacedTexture}}},
        {"Blur.vsh", "Blur.fsh", Group::P, {{"textureToBlur", TextureToBlur}}},
        {"DeintBlur.vsh", "DeintBlur.fsh", Group::P, {{"textureToBlur", TextureToBlur}}},
        {"Color.vsh", "Color.fsh", Group::I, {{"uOpacity", ColorOpacity}, {"MVP", ItemMVP}}},
        {"ItemTexture.vsh", "Texture.fsh", Group::I,
         {{"inSampler2D", InSampler2D}, {"MVP", ItemMVP}, {"uOpacity", ItemOpacity}}},
        {"ItemTexture.vsh", "TextureArray.fsh", Group::I,
         {{"uSampler2DArray", Sampler2DArray},
          {"MVP", ArrayMVP},
          {"uOpacity", ArrayOpacity},
          {"uTextureIndex", ArrayTextureIndex}}},
        {"Instanced.vsh", "Instanced.fsh", Group::N, {{"MVP", InstancedMVP}}},
        {"Rgb2yuv 422.vsh", "Rgb2yuv 422.fsh", Group::P, {{"rgbaTexture", Rgb2yuv422Texture}}},
        {"Interlace2yuv422.vsh", "Interlace2yuv422.fsh", Group::P,
         {{"upperFieldTexture", UpperFieldTexture}, {"lowerFieldTexture", LowerFieldTexture}}},
        {"2DPassThrough.vsh", "DeinterlaceBlend.fsh", Group::P, {{"rgbaTexture", RgbaTexture}}},
        {"2DPassThrough.vsh", "Deinterlace2rgbBlend.fsh", Group::P, {{"yuvTexture", YuvTexture}}},
        {"ItemTexture.vsh", "DeinterlaceBlend3D.fsh", Group::I,
         {{"inSampler2D", InSampler2D}, {"MVP", ItemMVP}, {"uOpacity", ItemOpacity}}},
        {"ItemTexture.vsh", "Deinterlace2rgbBlend3D.fsh", Group::I,
         {{"inSampler2D", InSampler2D}, {"MVP", ItemMVP}, {"uOpacity", ItemOpacity}}},
        {}, // 19: no program
        {"DeinterlaceTop.vsh", "DeinterlaceTop.fsh", Group::Q, {{"interlacedTexture", InterlacedTexture}}},
    };
    return shader < std::size(table) ? table[shader] : none;
}

// How the viewport of a draw at the source's own size relates to the source
// texture: the same size, twice its width ('2vuy' texels to pixels), or half
// its width (pixels packed into '2vuy' texels). Item: an item program whose
// placement only its caller knows (useShaderPixelForPixel), never chosen by
// the viewport. None: the id has no 1:1 build.
enum class OneToOne { None, Same, Double, Half, Item };

OneToOne oneToOneOf(uint64_t shader)
{
    switch (shader) {
    case KVRShaderInterlace:
    case KVRShaderInterlace2yuv:
    case KVRShaderRgb2yuv:
        return OneToOne::Same;
    case KVRShaderYuv2rgb:
        return OneToOne::Double;
    case KVRShaderRgb2yuv422:
    case KVRShaderInterlace2yuv422:
        return OneToOne::Half;
    case KVRShaderYuv2rgb3D:
        return OneToOne::Item;
    default:
        return OneToOne::None;
    }
}

// Width and height of level 0 of the 2-D texture bound on the active unit.
std::pair<GLint, GLint> boundTextureSize(QOpenGLFunctions_3_3_Core *gl)
{
    GLint width = 0;
    GLint height = 0;
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    return {width, height};
}

void bindAttributes(QOpenGLFunctions_3_3_Core *gl, GLuint program, Group group)
{
    switch (group) {
    case Group::P:
        gl->glBindAttribLocation(program, 0, "position");
        gl->glBindAttribLocation(program, 1, "texCoord");
        break;
    case Group::Q:
        gl->glBindAttribLocation(program, 0, "position");
        break;
    case Group::I:
        gl->glBindAttribLocation(program, 0, "inPosition");
        gl->glBindAttribLocation(program, 1, "inColor");
        gl->glBindAttribLocation(program, 2, "inTexCoord");
        break;
    case Group::N:
        gl->glBindAttribLocation(program, 0, "inPosition");
        gl->glBindAttribLocation(program, 1, "instance_color");
        gl->glBindAttribLocation(program, 2, "instance_position");
        break;
    }
}

// One manager per context, not per share group. The programs of a group
// are shared objects, and so are their uniforms: two outputs rendering at
// once on two contexts of one group, each setting a program's matrix and
// then drawing, would each draw with whichever matrix was set last (the
// other output's field rows, its logo's place). A context's programs are
// only ever bound by the thread holding that context, so its own manager
// keeps every uniform set until its own draw. The manager is forgotten, and
// its programs deleted, as its context ends: a group that outlives it
// (the application's global share context) would keep them otherwise.
std::mutex s_sharedManagerMutex;
std::map<QOpenGLContext *, std::shared_ptr<KVRShaderManager>> s_sharedManagers; // under s_sharedManagerMutex

// Called with s_sharedManagerMutex held, once per manager made. The entry
// goes before the context is freed, so its address cannot name a newer
// context while it is still in the map.
void watchContext(QOpenGLContext *context, const std::weak_ptr<KVRShaderManager> &made)
{
    // Direct: runs on the thread that ends the context, where it is current
    // (its owner made it so to delete what it had queued), never with
    // s_sharedManagerMutex held there.
    QObject::connect(
        context, &QOpenGLContext::aboutToBeDestroyed, context,
        [context, made] {
            std::shared_ptr<KVRShaderManager> gone;
            {
                std::lock_guard guard(s_sharedManagerMutex);
                const auto found = s_sharedManagers.find(context);
                if (found == s_sharedManagers.end() || found->second != made.lock())
                    return; // forgotten by a reset: its programs stay with the group
                gone = std::move(found->second);
                s_sharedManagers.erase(found);
            }
            // A context ended without being made current (none of ours)
            // leaves them to its group.
            if (QOpenGLContext::currentContext() == context)
                gone->deletePrograms();
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
}

} // namespace

std::shared_ptr<KVRShaderManager> KVRShaderManager::sharedShaderManager()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context) {
        // Built now it would hold no program: the caller gets an empty
        // manager of its own (it binds program 0) and the next call with a
        // context builds the shared one.
        KVRConsole::log(QStringLiteral("sharedShaderManager: no current GL context; no programs built"));
        return std::make_shared<KVRShaderManager>(QList<uint64_t>{});
    }
    // The caller holds the context lock, which is always taken first.
    {
        std::lock_guard guard(s_sharedManagerMutex);
        if (const auto found = s_sharedManagers.find(context); found != s_sharedManagers.end())
            return found->second;
    }
    // Built outside the guard: compiling every program takes a while, and
    // the outputs already rendering look their managers up at every draw.
    // Nobody else builds for this context meanwhile: it is current on this
    // thread only.
    auto built = std::make_shared<KVRShaderManager>();
    std::lock_guard guard(s_sharedManagerMutex);
    std::shared_ptr<KVRShaderManager> &manager = s_sharedManagers[context];
    if (!manager) {
        manager = std::move(built);
        watchContext(context, manager);
    }
    return manager;
}

void KVRShaderManager::resetShaderManager()
{
    std::map<QOpenGLContext *, std::shared_ptr<KVRShaderManager>> gone;
    std::lock_guard guard(s_sharedManagerMutex);
    gone.swap(s_sharedManagers);
}

void KVRShaderManager::deletePrograms()
{
    std::lock_guard guard(shaderLock);
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    for (auto *programs : {&shaders, &m_oneToOnePrograms}) {
        for (GLuint &program : *programs) {
            if (program != 0 && gl)
                gl->glDeleteProgram(program);
            program = 0;
        }
    }
}

QList<uint64_t> KVRShaderManager::allShaders()
{
    QList<uint64_t> ids;
    for (uint64_t id = 0; id < kProgramCount; ++id)
        ids.append(id);
    return ids;
}

KVRShaderManager::KVRShaderManager()
    : KVRShaderManager(allShaders(), kResourceFolder)
{
}

KVRShaderManager::KVRShaderManager(const QList<uint64_t> &shaders)
    : KVRShaderManager(shaders, kResourceFolder)
{
}

KVRShaderManager::KVRShaderManager(const QList<uint64_t> &shaderList, const QString &resourceFolder)
    : m_resourceFolder(resourceFolder)
{
    registerShaderResources();
    uniforms.fill(-1);
    for (auto &locations : m_programUniforms)
        locations.fill(-1);
    for (auto &locations : m_oneToOneUniforms)
        locations.fill(-1);
    m_pictureSizeLocations.fill(-1);
    m_fieldRowShiftLocations.fill(-1);
    build(shaderList);
}

void KVRShaderManager::build(const QList<uint64_t> &shaderList)
{
    for (uint64_t id : shaderList) {
        if (id >= kProgramCount)
            continue;
        shaders[id] = createProgramForShader(id);
        GLint linked = GL_FALSE;
        if (shaders[id])
            KVROpenGLUtility::functions()->glGetProgramiv(shaders[id], GL_LINK_STATUS, &linked);
        if (linked == GL_TRUE)
            m_oneToOnePrograms[id] = createOneToOneProgram(id);
    }
}

// The id's 1:1 build, from the same sources with ONE_TO_ONE defined; 0 when
// the id has none or it does not build (the general build, made first, has
// reported a bad source already).
GLuint KVRShaderManager::createOneToOneProgram(uint64_t shader)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    const Description &description = descriptionOf(shader);
    if (!gl || oneToOneOf(shader) == OneToOne::None || !description.vertex || !description.fragment)
        return 0;
    // Both stages: the item vertex program's 1:1 build interpolates without
    // perspective, as its fragment program then expects.
    const GLuint vertex = KVRShaderUtility::shaderFromCryptedFileAtPath(
        pathForResource(QString::fromLatin1(description.vertex)), GL_VERTEX_SHADER,
        QByteArrayLiteral("#define ONE_TO_ONE\n"));
    const GLuint fragment = KVRShaderUtility::shaderFromCryptedFileAtPath(
        pathForResource(QString::fromLatin1(description.fragment)), GL_FRAGMENT_SHADER,
        QByteArrayLiteral("#define ONE_TO_ONE\n"));
    if (vertex == 0 || fragment == 0) {
        if (vertex)
            gl->glDeleteShader(vertex);
        if (fragment)
            gl->glDeleteShader(fragment);
        return 0;
    }
    GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vertex);
    gl->glAttachShader(program, fragment);
    bindAttributes(gl, program, description.group);
    const bool linked = KVRShaderUtility::linkProgram(program);
    if (linked) {
        for (const Uniform &uniform : description.uniforms) {
            if (!uniform.name)
                break;
            m_oneToOneUniforms[shader][uniform.slot] = gl->glGetUniformLocation(program, uniform.name);
        }
        m_pictureSizeLocations[shader] = gl->glGetUniformLocation(program, "pictureSize");
        m_fieldRowShiftLocations[shader] = gl->glGetUniformLocation(program, "fieldRowShift");
    }
    gl->glDetachShader(program, vertex);
    gl->glDetachShader(program, fragment);
    gl->glDeleteShader(vertex);
    gl->glDeleteShader(fragment);
    if (!linked) {
        gl->glDeleteProgram(program);
        program = 0;
    }
    return program;
}

QString KVRShaderManager::pathForResource(const QString &name) const
{
    // Name and extension split at the last dot, as resources are looked up.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    if (base.isEmpty())
        return {};
    const QString path = QDir(m_resourceFolder)
                             .filePath(extension.isEmpty() ? base : base + QLatin1Char('.') + extension);
    return QFileInfo::exists(path) ? path : QString();
}

void KVRShaderManager::getVertexShader(GLuint *vertexShader, GLuint *fragmentShader, uint64_t shader) const
{
    const Description &description = descriptionOf(shader);
    GLuint vertex = 0;
    GLuint fragment = 0;
    if (description.vertex && description.fragment) {
        vertex = KVRShaderUtility::shaderFromCryptedFileAtPath(
            pathForResource(QString::fromLatin1(description.vertex)), GL_VERTEX_SHADER);
        fragment = KVRShaderUtility::shaderFromCryptedFileAtPath(
            pathForResource(QString::fromLatin1(description.fragment)), GL_FRAGMENT_SHADER);
    }
    if (vertexShader)
        *vertexShader = vertex;
    else if (vertex)
        KVROpenGLUtility::functions()->glDeleteShader(vertex);
    if (fragmentShader)
        *fragmentShader = fragment;
    else if (fragment)
        KVROpenGLUtility::functions()->glDeleteShader(fragment);
}

GLuint KVRShaderManager::createProgramForShader(uint64_t shader)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    GLuint vertex = 0;
    GLuint fragment = 0;
    getVertexShader(&vertex, &fragment, shader);
    if (vertex == 0 || fragment == 0 || !gl) {
        if (gl) {
            // The one that compiled is not needed any more.
            if (vertex)
                gl->glDeleteShader(vertex);
            if (fragment)
                gl->glDeleteShader(fragment);
        }
        KVRConsole::logf("Load shader error %i", int(shader));
        return 0;
    }

    const Description &description = descriptionOf(shader);
    const GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vertex);
    gl->glAttachShader(program, fragment);
    bindAttributes(gl, program, description.group);
    const bool linked = KVRShaderUtility::linkProgram(program);

    if (linked) {
        for (const Uniform &uniform : description.uniforms) {
            if (!uniform.name)
                break;
            const GLint where = gl->glGetUniformLocation(program, uniform.name);
            uniforms[uniform.slot] = where;
            if (shader < kProgramCount)
                m_programUniforms[shader][uniform.slot] = where;
        }
    }

    gl->glDetachShader(program, vertex);
    gl->glDetachShader(program, fragment);
    gl->glDeleteShader(vertex);
    gl->glDeleteShader(fragment);
    return program;
}

GLuint KVRShaderManager::program(uint64_t shader) const
{
    return shader < kProgramCount ? shaders[shader] : 0;
}

GLuint KVRShaderManager::oneToOneProgram(uint64_t shader) const
{
    return shader < kProgramCount ? m_oneToOnePrograms[shader] : 0;
}

GLint KVRShaderManager::uniformLocationInSlot(std::size_t slot) const
{
    return slot < kUniformSlotCount ? uniforms[slot] : -1;
}

GLint KVRShaderManager::location(uint64_t shader, std::size_t slot) const
{
    return shader < kProgramCount ? m_programUniforms[shader][slot] : -1;
}

namespace {

const char *argumentsText(uint64_t shader)
{
    switch (shader) {
    case 0: case 1: case 14:
        return "target, upper field, lower field";
    case 2: case 4: case 5: case 6: case 7: case 8: case 13: case 15: case 16: case 20:
        return "target, texture";
    case 3: case 9: case 10: case 17: case 18:
        return "matrix, opacity";
    case 11:
        return "matrix, opacity, layer index";
    case 12:
        return "matrix";
    default:
        return "nothing";
    }
}

} // namespace

// Checks the overload against the id and makes the id's program current
// (unless the caller binds it itself). Called with shaderLock held; false:
// nothing is bound.
bool KVRShaderManager::begin(uint64_t shader, Arguments given, const char *overload, bool bindProgram)
{
    Arguments expected = Arguments::None;
    switch (shader) {
    case 0: case 1: case 14:
        expected = Arguments::TwoTextures;
        break;
    case 2: case 4: case 5: case 6: case 7: case 8: case 13: case 15: case 16: case 20:
        expected = Arguments::Texture;
        break;
    case 3: case 9: case 10: case 17: case 18:
        expected = Arguments::MatrixOpacity;
        break;
    case 11:
        expected = Arguments::MatrixOpacityLayer;
        break;
    case 12:
        expected = Arguments::Matrix;
        break;
    default:
        expected = Arguments::None;
        break;
    }
    if (expected != given) {
        KVRConsole::logf("useShader: shader %llu takes %s, not %s; nothing bound", (unsigned long long)shader,
                         argumentsText(shader), overload);
        return false;
    }
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl) {
        KVRConsole::logf("useShader: shader %llu without a current GL context", (unsigned long long)shader);
        return false;
    }
    if (bindProgram)
        gl->glUseProgram(program(shader));
    return true;
}

// Called with shaderLock held, the source textures bound (unit 0, and unit 1
// for two fields) and unit 0 active, which it stays.
bool KVRShaderManager::useOneToOneProgram(uint64_t shader, GLenum target, bool twoTextures)
{
    const OneToOne relation = oneToOneOf(shader);
    if (relation == OneToOne::None || target != GL_TEXTURE_2D || m_oneToOnePrograms[shader] == 0)
        return false;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    const auto [width, height] = boundTextureSize(gl);
    if (width <= 0 || height <= 0)
        return false;
    if (twoTextures) {
        gl->glActiveTexture(GL_TEXTURE1);
        const auto lower = boundTextureSize(gl);
        gl->glActiveTexture(GL_TEXTURE0);
        if (lower != std::pair(width, height))
            return false;
    }
    GLint viewport[4] = {};
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    // Two fields that hold only their own rows (half the frame's height)
    // weave into a frame of twice their height.
    const bool fieldRows = twoTextures && m_fieldRowShiftLocations[shader] >= 0 && viewport[3] == 2 * height;
    bool matches = false;
    switch (relation) {
    case OneToOne::Same:
        matches = viewport[2] == width && viewport[3] == height;
        break;
    case OneToOne::Double:
        matches = viewport[2] == 2 * width && viewport[3] == height;
        break;
    case OneToOne::Half:
        matches = width % 2 == 0 && viewport[2] * 2 == width && (viewport[3] == height || fieldRows);
        break;
    case OneToOne::None:
    case OneToOne::Item:
        break;
    }
    if (!matches)
        return false;
    const GLuint chosen = m_oneToOnePrograms[shader];
    const auto &locations = m_oneToOneUniforms[shader];
    gl->glUseProgram(chosen);
    if (twoTextures) {
        gl->glUniform1i(locations[UpperFieldTexture], 0);
        gl->glUniform1i(locations[LowerFieldTexture], 1);
    } else {
        // The id's one sampler, whatever its slot.
        for (GLint where : locations) {
            if (where >= 0)
                gl->glUniform1i(where, 0);
        }
    }
    const GLfloat pictureWidth = GLfloat(relation == OneToOne::Double ? 2 * width : width);
    // The frame's height, which also tells SD from HD.
    gl->glUniform2f(m_pictureSizeLocations[shader], pictureWidth, GLfloat(fieldRows ? 2 * height : height));
    if (m_fieldRowShiftLocations[shader] >= 0)
        gl->glUniform1i(m_fieldRowShiftLocations[shader], fieldRows ? 1 : 0);
    return true;
}

void KVRShaderManager::useShader(uint64_t shader)
{
    std::lock_guard guard(shaderLock);
    begin(shader, Arguments::None, "nothing");
}

void KVRShaderManager::useShader(uint64_t shader, GLenum target, GLuint texture)
{
    std::lock_guard guard(shaderLock);
    if (!begin(shader, Arguments::Texture, "target, texture", false))
        return;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(target, texture);
    if (useOneToOneProgram(shader, target, false))
        return;
    gl->glUseProgram(program(shader));
    if (program(shader) == 0)
        return;
    Slot slot = InterlacedTexture;
    switch (shader) {
    case 2: case 16:
        slot = YuvTexture;
        break;
    case 4: case 15:
        slot = RgbaTexture;
        break;
    case 5: case 6:
        slot = InterlacedTexture;
        break;
    case 7: case 8:
        slot = TextureToBlur;
        break;
    case 13:
        slot = Rgb2yuv422Texture;
        break;
    default: // 20: no program, no uniform
        return;
    }
    gl->glUniform1i(location(shader, slot), 0);
}

void KVRShaderManager::useShader(uint64_t shader, GLenum target, GLuint upperFieldTexture, GLuint lowerFieldTexture)
{
    std::lock_guard guard(shaderLock);
    if (!begin(shader, Arguments::TwoTextures, "target, upper field, lower field", false))
        return;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(target, upperFieldTexture);
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(target, lowerFieldTexture);
    // Unit 0 active again, as every other binding expects.
    gl->glActiveTexture(GL_TEXTURE0);
    if (useOneToOneProgram(shader, target, true))
        return;
    gl->glUseProgram(program(shader));
    if (program(shader) == 0)
        return;
    gl->glUniform1i(location(shader, UpperFieldTexture), 0);
    gl->glUniform1i(location(shader, LowerFieldTexture), 1);
}

void KVRShaderManager::useShader(uint64_t shader, const GLfloat *matrix, double opacity)
{
    std::lock_guard guard(shaderLock);
    if (!begin(shader, Arguments::MatrixOpacity, "matrix, opacity"))
        return;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (shader == KVRShaderColor) {
        if (program(shader) == 0)
            return;
        if (matrix)
            gl->glUniformMatrix4fv(location(shader, ItemMVP), 1, GL_FALSE, matrix);
        gl->glUniform1f(location(shader, ColorOpacity), GLfloat(opacity));
        return;
    }
    gl->glActiveTexture(GL_TEXTURE0);
    if (program(shader) == 0)
        return;
    gl->glUniform1i(location(shader, InSampler2D), 0);
    if (matrix)
        gl->glUniformMatrix4fv(location(shader, ItemMVP), 1, GL_FALSE, matrix);
    gl->glUniform1f(location(shader, ItemOpacity), GLfloat(opacity));
}

bool KVRShaderManager::useShaderPixelForPixel(uint64_t shader, const GLfloat *matrix, double opacity)
{
    std::lock_guard guard(shaderLock);
    if (shader >= kProgramCount || oneToOneOf(shader) != OneToOne::Item || m_oneToOnePrograms[shader] == 0)
        return false;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl)
        return false;
    gl->glActiveTexture(GL_TEXTURE0);
    const auto [width, height] = boundTextureSize(gl);
    if (width <= 0 || height <= 0)
        return false;
    const auto &locations = m_oneToOneUniforms[shader];
    gl->glUseProgram(m_oneToOnePrograms[shader]);
    gl->glUniform1i(locations[InSampler2D], 0);
    if (matrix)
        gl->glUniformMatrix4fv(locations[ItemMVP], 1, GL_FALSE, matrix);
    gl->glUniform1f(locations[ItemOpacity], GLfloat(opacity));
    gl->glUniform2f(m_pictureSizeLocations[shader], GLfloat(2 * width), GLfloat(height));
    return true;
}

bool KVRShaderManager::isPixelForPixel(const GLfloat *matrix, const GLint viewport[4], const float (*positions)[3],
                                       const float (*textureCoordinates)[2], int count, int pictureWidth,
                                       int pictureHeight)
{
    if (!matrix || !viewport || !positions || !textureCoordinates || count < 3 || count > 64 || pictureWidth <= 0
        || pictureHeight <= 0 || viewport[2] <= 0 || viewport[3] <= 0)
        return false;
    // Far below what moves a sample off its pixel, far above the rounding
    // of single-precision positions a few thousand pixels wide.
    constexpr double kTolerance = 1.0 / 256.0;
    double window[64][2];
    double picture[64][2];
    double firstW = 0;
    for (int i = 0; i < count; ++i) {
        const double x = positions[i][0], y = positions[i][1], z = positions[i][2];
        // Column-major: row r, column c at matrix[c * 4 + r].
        const auto row = [&](int r) {
            return double(matrix[r]) * x + double(matrix[4 + r]) * y + double(matrix[8 + r]) * z
                + double(matrix[12 + r]);
        };
        const double w = row(3);
        if (i == 0)
            firstW = w;
        // One w for all: no perspective, so the coordinates interpolate
        // linearly across the window.
        if (!(w > 0) || std::fabs(w - firstW) > 1e-6 * std::fabs(firstW))
            return false;
        window[i][0] = viewport[0] + (row(0) / w + 1.0) * 0.5 * viewport[2];
        window[i][1] = viewport[1] + (row(1) / w + 1.0) * 0.5 * viewport[3];
        picture[i][0] = double(textureCoordinates[i][0]) * pictureWidth;
        picture[i][1] = double(textureCoordinates[i][1]) * pictureHeight;
    }
    for (int axis = 0; axis < 2; ++axis) {
        // window = offset + sign * picture at every vertex, for one sign
        // (+1, or -1 for a mirrored axis) and a whole-pixel offset: each
        // pixel centre then samples a picture pixel's centre.
        bool found = false;
        for (const double sign : {1.0, -1.0}) {
            const double offset = window[0][axis] - sign * picture[0][axis];
            bool same = true;
            for (int i = 1; i < count && same; ++i)
                same = std::fabs(window[i][axis] - sign * picture[i][axis] - offset) <= kTolerance;
            if (same && std::fabs(offset - std::round(offset)) <= kTolerance) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    // A quad that is a line or a point covers no pixel worth checking and
    // fits both signs: not accepted.
    double extent[2] = {0, 0};
    for (int i = 1; i < count; ++i) {
        extent[0] = std::max(extent[0], std::fabs(window[i][0] - window[0][0]));
        extent[1] = std::max(extent[1], std::fabs(window[i][1] - window[0][1]));
    }
    return extent[0] >= 1.0 && extent[1] >= 1.0;
}

void KVRShaderManager::useShader(uint64_t shader, const GLfloat *matrix, double opacity, uint32_t layerIndex)
{
    std::lock_guard guard(shaderLock);
    if (!begin(shader, Arguments::MatrixOpacityLayer, "matrix, opacity, layer index"))
        return;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    gl->glActiveTexture(GL_TEXTURE0);
    if (program(shader) == 0)
        return;
    gl->glUniform1i(location(shader, Sampler2DArray), 0);
    if (matrix)
        gl->glUniformMatrix4fv(location(shader, ArrayMVP), 1, GL_FALSE, matrix);
    gl->glUniform1f(location(shader, ArrayOpacity), GLfloat(opacity));
    gl->glUniform1f(location(shader, ArrayTextureIndex), GLfloat(layerIndex));
}

void KVRShaderManager::useShader(uint64_t shader, const GLfloat *matrix)
{
    std::lock_guard guard(shaderLock);
    if (!begin(shader, Arguments::Matrix, "matrix"))
        return;
    if (program(shader) == 0 || !matrix)
        return;
    KVROpenGLUtility::functions()->glUniformMatrix4fv(location(shader, InstancedMVP), 1, GL_FALSE, matrix);
}

/*
 * Builds GL shader objects from text and links and validates programs. Text comes from a stored
 * resource, a string or a source file; each route puts a #version line in front, taken from the
 * current context, and ends in compileShaderSource. Compiling, linking and validating need a
 * current GL context, because the functions are looked up through KVROpenGLUtility on each call.
 * Failure comes back as 0 or false rather than as an exception, so callers must test the result
 * before using it.
 */
#include "KVRIOLib/render/KVRShaderUtility.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderSourceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QOpenGLFunctions_3_3_Core>
#include <QStringDecoder>

#include <optional>

namespace {

// The source text of a stored shader resource. Resources are kept as plain
// GLSL, so the text is the bytes read as UTF-8; bytes that are not valid
// UTF-8, or a NUL inside (which would cut the source short), are not a
// source.
std::optional<QString> sourceTextFromResource(const QByteArray &contents)
{
    if (contents.contains('\0'))
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of holding it
    // back for a further call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(contents);
    // The decoder works when its result is turned into the QString above, so the error flag means
    // something only after that.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Returns the log of a program or a shader, chosen by the flag since GL has separate calls for
// each. An empty array means there is no log.
QByteArray infoLog(QOpenGLFunctions_3_3_Core *gl, GLuint object, bool program)
{
    GLint length = 0;
    if (program)
        gl->glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        gl->glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing NUL, so 1 still means an empty log.
    if (length <= 1)
        return {};
    QByteArray log(length, '\0');
    GLsizei written = 0;
    if (program)
        gl->glGetProgramInfoLog(object, length, &written, log.data());
    else
        gl->glGetShaderInfoLog(object, length, &written, log.data());
    // GL reports the written count without the NUL. For the log "abc", length is 4 and written is
    // 3, so the cut drops the NUL.
    log.truncate(qMax(0, int(written)));
    return log;
}

} // namespace

GLuint KVRShaderUtility::shaderFromCryptedFileAtPath(const QString &path, GLenum type)
{
    return shaderFromCryptedFileAtPath(path, type, QByteArray());
}

GLuint KVRShaderUtility::shaderFromCryptedFileAtPath(const QString &path, GLenum type, const QByteArray &definitions)
{
    // An empty path or a missing file gives 0 without a console message; the failures further down
    // do write one.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        KVRConsole::log(QStringLiteral("error loading shader"));
        return 0;
    }
    const QByteArray contents = file.readAll();
    // readAll returns whatever it got even when reading broke off, so only the error state tells a
    // partial source from a whole one.
    if (file.error() != QFileDevice::NoError) {
        KVRConsole::log(QStringLiteral("error loading shader"));
        return 0;
    }
    const std::optional<QString> source = sourceTextFromResource(contents);
    if (!source) {
        KVRConsole::log(QStringLiteral("Error code 007"));
        return 0;
    }
    // The definitions are joined without a separator, so they must end with their own newline. The
    // version line is added later in front of both, as GLSL wants it before any #define.
    return shaderFromString(QString::fromUtf8(definitions) + *source, type);
}

GLuint KVRShaderUtility::shaderFromString(const QString &source, GLenum type)
{
    // The local array keeps the bytes alive while compileShaderSource uses the bare pointer.
    const QByteArray text = sourceFromString(source);
    return compileShaderSource(text.constData(), type);
}

GLuint KVRShaderUtility::shaderFromFile(const QString &path, GLenum type)
{
    const QByteArray text = createSourceStringFromFile(path);
    // Null marks a failed read. An empty file still yields the version line, so it is not null and
    // goes on to the compiler.
    if (text.isNull())
        return 0;
    return compileShaderSource(text.constData(), type);
}

QByteArray KVRShaderUtility::sourceFromString(const QString &text)
{
    return sourceFromString(text, glslVersion());
}

QByteArray KVRShaderUtility::sourceFromString(const QString &text, unsigned version)
{
    // For version 330 the text starts with "#version 330" and a newline; the newline ends the
    // directive before the source begins.
    return QByteArrayLiteral("#version ") + QByteArray::number(version) + '\n' + text.toUtf8();
}

QByteArray KVRShaderUtility::createSourceStringFromFile(const QString &path)
{
    const std::unique_ptr<KVRShaderSourceFile> file = readShaderSourceFile(path);
    if (!file) {
        KVRConsole::log(QStringLiteral("Failed to read Shader file %1").arg(path));
        return {};
    }
    return QByteArrayLiteral("#version ") + QByteArray::number(glslVersion()) + '\n' + file->text;
}

unsigned KVRShaderUtility::glslVersion()
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    const GLubyte *text = gl ? gl->glGetString(GL_SHADING_LANGUAGE_VERSION) : nullptr;
    if (!text) {
        KVRLogController::logMessage(QStringLiteral("Unable to retrieve glsl version"), 0, false);
        return 0;
    }
    return KVROpenGLUtility::glslVersionFromString(reinterpret_cast<const char *>(text));
}

GLuint KVRShaderUtility::compileShaderSource(const char *source, GLenum type)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl) {
        KVRConsole::log(QStringLiteral("Shader compilation without a current GL context"));
        return 0;
    }
    if (!source)
        return 0;
    const GLuint shader = gl->glCreateShader(type);
    if (shader == 0) {
        KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("glCreateShader failed"));
        return 0;
    }
    // With no length array GL reads up to the closing NUL. It copies the text, so the caller's
    // buffer may go after this call.
    gl->glShaderSource(shader, 1, &source, nullptr);
    gl->glCompileShader(shader);
    // Read before the status is checked, so warnings from a successful compile are logged too.
    const QByteArray log = infoLog(gl, shader, false);
    if (!log.trimmed().isEmpty())
        KVRLogController::logMessage(
            QStringLiteral("Shader compilation failed with error:\n%1").arg(QString::fromUtf8(log)), 0, false);
    GLint status = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE) {
        // The caller gets only 0 and could not delete the failed object itself.
        gl->glDeleteShader(shader);
        KVRLogController::logMessage(QStringLiteral("Shader compilation failed"), 3, false);
        return 0;
    }
    return shader;
}

// The shaders must already be attached. The program is not deleted on failure and stays with the
// caller.
bool KVRShaderUtility::linkProgram(GLuint program)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl || program == 0) {
        KVRConsole::log(QStringLiteral("Failed to link shader program"));
        return false;
    }
    gl->glLinkProgram(program);
    // Read and dropped: a failure is reported by the line below, and the
    // compile logs already hold the details.
    (void)infoLog(gl, program, true);
    GLint status = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
        KVRConsole::log(QStringLiteral("Failed to link shader program"));
        return false;
    }
    return true;
}

// GL validates against its current state, so the result holds only for the bindings in place at
// the call. The log is written even when validation succeeds.
bool KVRShaderUtility::validateProgram(GLuint program)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl || program == 0) {
        KVRConsole::log(QStringLiteral("Failed to validate program"));
        return false;
    }
    gl->glValidateProgram(program);
    const QByteArray log = infoLog(gl, program, true);
    if (!log.isEmpty())
        KVRConsole::log(QStringLiteral("Program validate log:\n%1\n").arg(QString::fromUtf8(log)));
    GLint status = GL_FALSE;
    gl->glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
    if (status == GL_FALSE) {
        KVRConsole::log(QStringLiteral("Failed to validate program"));
        return false;
    }
    return true;
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGui/qopengl.h>

// Compiling and linking the shader programs. Every source is compiled with
// the current context's shading-language version prefixed ("#version 450\n"
// under a 4.5 context), so the sources themselves carry no version line.
//
// Shader resources are stored as plain UTF-8 GLSL; a resource whose bytes
// are not valid UTF-8 source text cannot become a shader.
//
// Threads: the operations that compile, link or read the version issue GL
// calls on the context current on the calling thread (for the engine's
// context: the thread holding its lock); with no current context they
// compile nothing and answer 0. The text operations are pure.
class KVRShaderUtility
{
public:
    KVRShaderUtility() = delete;

    // A compiled shader of the type from the resource at the path, or 0.
    // No file at the path (or no path): 0 without a message. A file that
    // cannot be read: "error loading shader" on the console and 0. Contents
    // that are not UTF-8 source text: "Error code 007" on the console and 0.
    static GLuint shaderFromCryptedFileAtPath(const QString &path, GLenum type);
    // The same with lines placed after the version line, to build a variant
    // of one source ("#define ONE_TO_ONE\n").
    static GLuint shaderFromCryptedFileAtPath(const QString &path, GLenum type, const QByteArray &definitions);

    // The text with the version prefix, compiled.
    static GLuint shaderFromString(const QString &source, GLenum type);

    // A plain source file with the version prefix, compiled; 0 when the file
    // cannot be read ("Failed to read Shader file <path>" on the console).
    static GLuint shaderFromFile(const QString &path, GLenum type);

    // "#version <glslVersion()>\n<text>".
    static QByteArray sourceFromString(const QString &text);
    // The same with a given version number.
    static QByteArray sourceFromString(const QString &text, unsigned version);

    // "#version <glslVersion()>\n<file contents>", or a null array when the
    // file cannot be read ("Failed to read Shader file <path>" on the
    // console).
    static QByteArray createSourceStringFromFile(const QString &path);

    // The current context's shading-language version x 100 ("4.50" -> 450).
    // 0 when there is none, logged as "Unable to retrieve glsl version"
    // (level 0, not shown).
    static unsigned glslVersion();

    // Creates and compiles a shader. A non-empty info log is logged as
    // "Shader compilation failed with error:\n<log>" (level 0, not shown),
    // warnings of a successful compilation included. A failed compilation
    // deletes the shader, logs "Shader compilation failed" (level 3, not
    // shown) and answers 0.
    static GLuint compileShaderSource(const char *source, GLenum type);

    // Links the program; a failure writes "Failed to link shader program" on
    // the console. Answers the link status.
    static bool linkProgram(GLuint program);

    // Validates the program against the current state; a non-empty log is
    // written as "Program validate log:\n<log>\n", a failure as "Failed to
    // validate program" (console). Answers the validation status.
    static bool validateProgram(GLuint program);
};

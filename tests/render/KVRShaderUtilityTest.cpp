/*
 * Checks the path of a shader source from string or file to a linked program: the version line put
 * before it, reading, compiling, linking and validating. Failures are looked for in the return
 * value (0, null or false), in the exact text on stderr, and in the technical log for compiler
 * messages. Stderr is captured around the calls concerned, so a message can be tied to them. Files
 * are written to temporary folders, and shaders and programs that do get made are deleted by the
 * test that asked for them.
 */
#include "ShaderTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/render/KVRShaderSourceFile.h"
#include "KVRIOLib/render/KVRShaderUtility.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <string>

using vantelo::test::ShaderTest;
using vantelo::test::technicalLogContains;

namespace {

// Uses EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
// value. The file is closed when the function returns, so the contents are on disk before the
// caller reads them.
QString writeFile(const QString &folder, const QString &name, const QByteArray &contents)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    return path;
}

// Neither source has a #version line, as the functions that take a string or a path add it. A
// source with its own line goes straight to compileShaderSource.
const char *kFragment = "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n";
const char *kVertex = "in vec2 position;\nvoid main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

} // namespace

TEST_F(ShaderTest, SourcesArePrefixedWithTheContextsShadingLanguageVersion)
{
    // Asked of the context, not fixed, since the driver may give a newer version than the one
    // requested; the expected texts below are built from it.
    const unsigned version = KVRShaderUtility::glslVersion();
    EXPECT_GE(version, 330u) << "a 3.3 core context reads 3.30 or later";
    EXPECT_EQ(KVRShaderUtility::sourceFromString(QStringLiteral("void main() {}")),
              QByteArray("#version ") + QByteArray::number(version) + "\nvoid main() {}");
    // A 1.50 context ("1.50" reads as 150) prefixes 150.
    EXPECT_EQ(KVRShaderUtility::sourceFromString(QStringLiteral("x"), 150), QByteArray("#version 150\nx"));

    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("sources"));
    const QString path = writeFile(folder, QStringLiteral("Plain.fsh"), kFragment);
    EXPECT_EQ(KVRShaderUtility::createSourceStringFromFile(path),
              QByteArray("#version ") + QByteArray::number(version) + "\n" + kFragment);
    const GLuint fromFile = KVRShaderUtility::shaderFromFile(path, GL_FRAGMENT_SHADER);
    EXPECT_NE(fromFile, 0u);
    gl()->glDeleteShader(fromFile);

    testing::internal::CaptureStderr();
    const QString missing = QDir(folder).filePath(QStringLiteral("Missing.fsh"));
    // Tests for null, not merely empty, so that a file that cannot be read differs from one with
    // nothing in it.
    EXPECT_TRUE(KVRShaderUtility::createSourceStringFromFile(missing).isNull());
    EXPECT_EQ(KVRShaderUtility::shaderFromFile(missing, GL_FRAGMENT_SHADER), 0u);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Failed to read Shader file " + missing.toStdString()), std::string::npos) << console;
}

TEST_F(ShaderTest, SourceFilesAreReadWithTheirTypeAndTerminatedSize)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("records"));
    struct Case {
        const char *name;
        GLenum type;
    };
    // The type comes from the file name's suffix alone, as all three files hold the same text. A
    // suffix that names no stage is not an error: the record is made with type 0.
    for (const Case &entry : {Case{"A.fsh", GL_FRAGMENT_SHADER}, Case{"A.vsh", GL_VERTEX_SHADER}, Case{"A.glsl", 0}}) {
        const auto record = readShaderSourceFile(writeFile(folder, QString::fromLatin1(entry.name), "abc"));
        ASSERT_TRUE(record) << entry.name;
        EXPECT_EQ(record->text, QByteArray("abc"));
        EXPECT_EQ(record->text.constData()[3], '\0') << "NUL-terminated";
        // The size counts the closing NUL: three characters and one more make 4.
        EXPECT_EQ(record->byteCount, 4);
        EXPECT_EQ(record->type, entry.type) << entry.name;
    }
    EXPECT_FALSE(readShaderSourceFile(QDir(folder).filePath(QStringLiteral("None.fsh"))));
    EXPECT_FALSE(readShaderSourceFile(folder)) << "a folder is not a source";
}

TEST_F(ShaderTest, ResourcesBecomeShadersOrAClearFailure)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("resources"));
    const QString good = writeFile(folder, QStringLiteral("Good.fsh"), kFragment);
    // In UTF-8 0xc3 must be followed by a continuation byte, and 0x28 is not one, so the file is
    // not valid text.
    const QString notText = writeFile(folder, QStringLiteral("Bad.fsh"), QByteArray("void main() {}\n\xc3\x28"));
    // Up to the NUL this is a complete, valid shader. Read as a C string it would compile and hide
    // the rest, so the whole file has to be refused.
    const QString withNul = writeFile(folder, QStringLiteral("Nul.vsh"), QByteArray(kVertex) + '\0' + "garbage");
    // A folder with a shader's suffix: the path exists but cannot be read as a source.
    QDir(folder).mkdir(QStringLiteral("Folder.vsh"));

    testing::internal::CaptureStderr();
    const GLuint shader = KVRShaderUtility::shaderFromCryptedFileAtPath(good, GL_FRAGMENT_SHADER);
    EXPECT_NE(shader, 0u);
    gl()->glDeleteShader(shader);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    struct Case {
        QString path;
        std::string console;
    };
    // A missing file and an empty path fail silently. A path that exists but gives no usable
    // source prints a message, with different text for unreadable and for malformed contents.
    const Case cases[] = {
        {QDir(folder).filePath(QStringLiteral("Missing.fsh")), ""},
        {QString(), ""},
        {QDir(folder).filePath(QStringLiteral("Folder.vsh")), "error loading shader\n"},
        {notText, "Error code 007\n"},
        {withNul, "Error code 007\n"},
    };
    for (const Case &entry : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(KVRShaderUtility::shaderFromCryptedFileAtPath(entry.path, GL_VERTEX_SHADER), 0u)
            << entry.path.toStdString();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), entry.console) << entry.path.toStdString();
    }
}

TEST_F(ShaderTest, CompilerLogsGoToTheTechnicalLog)
{
    // With a receiver of shown messages the log writes its files (these
    // messages are not shown).
    KVRLogControllerDelegate receiver;
    // The receiver is a local object, so the log must let go of it before the test returns. The
    // checks up to that point are EXPECTs, which carry on after a failure and so cannot skip the
    // reset.
    KVRLogController::sharedLogController().setLogDelegate(&receiver);

    // A warning: the shader is made, and its log is written all the same. Its
    // source is new to this run: a shader the GL found in its cache of
    // compiled shaders is not compiled again and leaves no log.
    const QByteArray warned = "#version 330\n#extension GL_VANTELO_no_such_extension : warn\n"
                              "out vec4 fragColor;\nvoid main() { fragColor = vec4(0.5); }\n// "
        + QUuid::createUuid().toByteArray() + "\n";
    const GLuint shader = KVRShaderUtility::compileShaderSource(warned.constData(), GL_FRAGMENT_SHADER);
    EXPECT_NE(shader, 0u);
    gl()->glDeleteShader(shader);
    // The heading says failed even for a warning; the return value, not the log, tells whether
    // there is a shader.
    EXPECT_TRUE(technicalLogContains(QStringLiteral("Shader compilation failed with error:\n")));
    EXPECT_TRUE(technicalLogContains(QStringLiteral("GL_VANTELO_no_such_extension")));

    // An error: no shader.
    const char *broken = "#version 330\nout vec4 fragColor;\nvoid main() { fragColor = undeclaredThing; }\n";
    EXPECT_EQ(KVRShaderUtility::compileShaderSource(broken, GL_FRAGMENT_SHADER), 0u);
    // Looks for the undeclared name because the heading is already in the log from the warning and
    // would prove nothing here.
    EXPECT_TRUE(technicalLogContains(QStringLiteral("undeclaredThing")));
    KVRLogController::sharedLogController().setLogDelegate(nullptr);
}

TEST_F(ShaderTest, LinkAndValidationFailuresAreReported)
{
    const GLuint vertex = KVRShaderUtility::shaderFromString(QString::fromLatin1(kVertex), GL_VERTEX_SHADER);
    // Compiles on its own, but reads an input that the vertex shader never writes, so the fault
    // shows up only when the two are linked.
    const GLuint needsInput = KVRShaderUtility::shaderFromString(
        QStringLiteral("in vec2 notWritten;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(notWritten, 0, 1); }\n"),
        GL_FRAGMENT_SHADER);
    ASSERT_NE(vertex, 0u);
    ASSERT_NE(needsInput, 0u);
    const GLuint unlinkable = gl()->glCreateProgram();
    gl()->glAttachShader(unlinkable, vertex);
    gl()->glAttachShader(unlinkable, needsInput);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KVRShaderUtility::linkProgram(unlinkable));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to link shader program\n");
    // Deleting the program detaches its shaders without deleting them, so the vertex shader can
    // serve the second program too.
    gl()->glDeleteProgram(unlinkable);

    // Two kinds of sampler on one unit (both default to 0) link, but do not
    // validate.
    const GLuint mixed = KVRShaderUtility::shaderFromString(
        QStringLiteral("uniform sampler2D a;\nuniform sampler2DArray b;\nout vec4 fragColor;\n"
                       "void main() { fragColor = texture(a, vec2(0)) + texture(b, vec3(0)); }\n"),
        GL_FRAGMENT_SHADER);
    ASSERT_NE(mixed, 0u);
    const GLuint program = gl()->glCreateProgram();
    gl()->glAttachShader(program, vertex);
    gl()->glAttachShader(program, mixed);
    // Attribute locations take effect at linking, so this has to come before linkProgram.
    gl()->glBindAttribLocation(program, 0, "position");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(KVRShaderUtility::linkProgram(program));
    EXPECT_FALSE(KVRShaderUtility::validateProgram(program));
    const std::string console = testing::internal::GetCapturedStderr();
    // A result of 0 means the output starts with this heading. The driver's own text follows it
    // and differs between drivers, so just the heading and the closing message are compared.
    EXPECT_EQ(console.rfind("Program validate log:\n", 0), 0u) << console;
    EXPECT_NE(console.find("\n\nFailed to validate program\n"), std::string::npos) << console;
    gl()->glDeleteProgram(program);
    gl()->glDeleteShader(vertex);
    gl()->glDeleteShader(needsInput);
    gl()->glDeleteShader(mixed);
}

// The text files of a watched folder: a file's bytes through the reader a
// folder source uses when it hands an entry out (size cap, strict UTF-8),
// and a text that reads through the splitting of a ticker's text into
// components, clock placeholders with their date patterns included.

#include "fuzz/FuzzTargets.h"

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/graphics/KVRCGFolderSource.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"

namespace fuzz {

platform::Error folderText(const QByteArray &input)
{
    ByteReader reader(input);
    // The first byte may ask for a file padded to just under or over the
    // cap, which inputs of the fuzzer's length would never reach.
    const uint8_t mode = reader.byte();
    QByteArray bytes = reader.rest();
    if (mode == 0xFC || mode == 0xFD) {
        const qsizetype target = KVRCGFolderSource::kMaxFileBytes + (mode == 0xFC ? -1 : 1);
        if (bytes.size() < target)
            bytes.append(QByteArray(target - bytes.size(), 'a'));
    }
    const QString path = writeScratchFile(QStringLiteral("entry.txt"), bytes);
    platform::Error error;
    const std::optional<QString> text = KVRCGFolderSource::readTextFile(path, &error);
    if (!text)
        return error;
    // Long texts only repeat what shorter ones show and cost seconds each.
    const QString shown = text->left(4096);
    double width = 0;
    (void)KVRCGTextItemUtil::textComponentsFromAttributedString(
        AttributedString(shown, KVRCGTextItemUtil::defaultAttributes()), &width, 0);
    return {};
}

QList<QByteArray> folderTextSeeds()
{
    // The mode byte, then the file's bytes.
    const auto seed = [](char mode, const QByteArray &bytes) { return QByteArray(1, mode) + bytes; };
    return {
        seed(0, "Breaking news: the market opened higher."),
        seed(0, "It is <#Time#>, or <#ShortTime#> for short."),
        seed(0, "Today is <!DC:EEEE d MMMM y!> at <!DC:HH:mm:ss!>."),
        seed(0, "<!DC:'unclosed!> <#Time <!DC:!> <!DC:yyyy"),
        seed(0, "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb0 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"),
        seed(0, "\xef\xbb\xbf" "with a byte order mark"),
        seed(0, "not \xc3\x28 UTF-8 \xff"),
        seed(char(0xFC), "just under the cap"),
        seed(char(0xFD), "just over the cap"),
    };
}

} // namespace fuzz

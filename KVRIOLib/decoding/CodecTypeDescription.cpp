/*
 * Turns a codec's four-character code into the text shown to the user, and tells whether a code
 * belongs to a still-image or a sound-file format. Naming goes through a hash built from a
 * constant table on the first call; a code that the table lacks falls back to its own four
 * characters, so a caller gets some text for any code. The two format checks scan short code lists
 * instead and never touch the hashes. All of this works on the code as a 32-bit value with the
 * first character in the top byte, and nothing changes after the hashes are built.
 */
#include "KVRIOLib/decoding/CodecTypeDescription.h"

#include "platform/FourCC.h"

#include <QHash>

namespace {

using platform::FourCC;

// One table row. The name points to a string literal, so it lives as long as the program and
// nobody frees it.
struct Name {
    FourCC code;
    const char *name; // UTF-8
};

// The names are the ones operators know from their other tools, spellings
// included ('hdv3' really is "HVD 1080i50").
constexpr Name kVideoNames[] = {
    {"2vuy", "YUV 8 bits"},
    {"AVdn", "DNxHD"},
    {"SVQ1", "Sorenson Video"},
    {"SVQ3", "Sorenson Video3"},
    {"ai12", "AVC-Intra 100M 1080p"},
    {"ai13", "AVC-Intra 100M 1080p"},
    {"ai15", "AVC-Intra 100M 1080i"},
    {"ai16", "AVC-Intra 100M 1080i"},
    {"ai1p", "AVC-Intra 100M 720p"},
    {"ai1q", "AVC-Intra 100M 720p"},
    {"ai52", "AVC-Intra 50M 1080p"},
    {"ai53", "AVC-Intra 50M 1080p"},
    {"ai55", "AVC-Intra 50M 1080i"},
    {"ai56", "AVC-Intra 50M 1080i"},
    {"ai5p", "AVC-Intra 50M 720p"},
    {"ai5q", "AVC-Intra 50M 720p"},
    {"apch", "Apple ProRes 422 (HQ)"},
    {"apcn", "Apple ProRes 422"},
    {"apco", "Apple ProRes 422 (Proxy)"},
    {"apcs", "Apple ProRes 422 (LT)"},
    {"ap4h", "Apple ProRes 4444"},
    {"avc1", "H.264"},
    {"h263", "H.263"},
    {"bmp ", "Bitmap Image"},
    {"gif ", "GIF Image"},
    {"png ", "PNG Image"},
    {"tiff", "TIFF"},
    {"img ", "Image"},
    {"jpeg", "Photo - JPEG"},
    {"dmb1", "Motion JPEG OpenDML"},
    {"cvid", "Cinepak"},
    {"rle ", "Animation"},
    {"mp1v", "MPEG-1 Video"},
    {"mp2v", "MPEG-2 Video"},
    {"mp4v", "MPEG-4 Video"},
    {"dvc ", "DV/DVCPRO NTSC"},
    {"dvcp", "DV - PAL"},
    {"dvpp", "DVCPRO - PAL"},
    {"dv5n", "DVCPRO50 - NTSC"},
    {"dv5p", "DVCPRO50 - PAL"},
    {"dvh2", "DVCPRO HD (1080p25)"},
    {"dvh3", "DVCPRO HD (1080p30)"},
    {"dvh5", "DVCPRO HD (1080i50)"},
    {"dvh6", "DVCPRO HD (1080i60)"},
    {"dvhp", "DVCPRO HD (720p60)"},
    {"dvhq", "DVCPRO HD (720p50)"},
    {"hdv1", "HDV 720p30"},
    {"hdv2", "HDV 1080i60"},
    {"hdv3", "HVD 1080i50"},
    {"hdv4", "HDV 720p24"},
    {"hdv5", "HDV 720p25"},
    {"hdv6", "HDV 1080p24"},
    {"hdv7", "HDV 1080p25"},
    {"hdv8", "HDV 1080p30"},
    {"hdv9", "HDV 720p60"},
    {"hdva", "HDV 720p50"},
    {"mx3n", "MPEG IMX 525/60 (30 Mb/s)"},
    {"mx3p", "MPEG IMX 625/50 (30 Mb/s)"},
    {"mx4n", "MPEG IMX 525/60 (40 Mb/s)"},
    {"mx4p", "MPEG IMX 625/50 (40 Mb/s)"},
    {"mx5n", "MPEG IMX 525/60 (50 Mb/s)"},
    {"mx5p", "MPEG IMX 625/50 (50 Mb/s)"},
    {"xd51", "XDCAM HD422 720p30 (50Mb/s CBR)"},
    {"xd54", "XDCAM HD422 720p24 (50Mb/s CBR)"},
    {"xd55", "XDCAM HD422 720p25 (50Mb/s CBR)"},
    {"xd59", "XDCAM HD422 720p60 (50Mb/s CBR)"},
    {"xd5a", "XDCAM HD422 720p50 (50Mb/s CBR)"},
    {"xd5b", "XDCAM HD422 1080i60 (50Mb/s CBR)"},
    {"xd5c", "XDCAM HD422 1080i50 (50Mb/s CBR)"},
    {"xd5d", "XDCAM HD422 1080p24 (50Mb/s CBR)"},
    {"xd5e", "XDCAM HD422 1080p25 (50Mb/s CBR)"},
    {"xd5f", "XDCAM HD422 1080p30 (50Mb/s CBR)"},
    {"xdv1", "XDCAM EX 720p30 (35Mb/s VBR)"},
    {"xdv2", "XDCAM HD 1080i60 (35Mb/s VBR)"},
    {"xdv3", "XDCAM HD 1080i50 (35Mb/s VBR)"},
    {"xdv4", "XDCAM EX 720p24 (35Mb/s VBR)"},
    {"xdv5", "XDCAM EX 720p25 (35Mb/s VBR)"},
    {"xdv6", "XDCAM HD 1080p24 (35Mb/s VBR)"},
    {"xdv7", "XDCAM HD 1080p25 (35Mb/s VBR)"},
    {"xdv8", "XDCAM HD 1080p30 (35Mb/s VBR)"},
    {"xdv9", "XDCAM EX 720p60 (35Mb/s VBR)"},
    {"xdva", "XDCAM EX 720p50 (35Mb/s VBR)"},
    {"xdvb", "XDCAM EX 1080i60 (35Mb/s VBR)"},
    {"xdvc", "XDCAM EX 1080i50 (35Mb/s VBR)"},
    {"xdvd", "XDCAM EX 1080p24 (35Mb/s VBR)"},
    {"xdve", "XDCAM EX 1080p25 (35Mb/s VBR)"},
    {"xdvf", "XDCAM EX 1080p30 (35Mb/s VBR)"},
};

// '.mp1' has no name of its own: it shows as its code.
constexpr Name kAudioNames[] = {
    {".mp2", "MP2"},
    {".mp3", "MP3"},
    {"aac ", "AAC"},
    {"alac", "Apple Lossless"},
    {"alaw", "aLaw"},
    {"lpcm", "PCM"},
    {"ulaw", "\xC2\xB5Law"}, // µLaw
};

// Each of these codes also has a row in kVideoNames, so a still image gets its display name
// through the video lookup.
constexpr FourCC kImageCodes[] = {"bmp ", "gif ", "img ", "jpeg", "png ", "tiff"};
// The same seven codes as in kAudioNames, held separately: a row added to one list does not reach
// the other.
constexpr FourCC kSoundFileCodes[] = {".mp2", ".mp3", "aac ", "alac", "alaw", "lpcm", "ulaw"};

// Builds the lookup hash from a table whose length N the compiler deduces from the array. Should a
// code appear twice, the later row wins, because QHash::insert replaces the value of an existing
// key.
template <std::size_t N>
QHash<uint32_t, QString> tableOf(const Name (&names)[N])
{
    QHash<uint32_t, QString> table;
    table.reserve(qsizetype(N));
    for (const Name &name : names)
        table.insert(name.code.value(), QString::fromUtf8(name.name));
    return table;
}

// A linear search, enough for lists of six and seven codes. It compares the integer values, so
// case and trailing spaces count: 'png ' matches only with its space.
template <std::size_t N>
bool contains(const FourCC (&codes)[N], uint32_t code)
{
    for (FourCC candidate : codes) {
        if (candidate.value() == code)
            return true;
    }
    return false;
}

} // namespace

// Also the fallback of both name lookups. The result has four characters for any input: code 0
// gives four null characters, not an empty string, and a byte above 0x7F becomes the Latin-1
// character of that value.
QString CodecTypeDescription::codecTypeDescriptionWith(uint32_t code)
{
    // Each byte is one character, as it stands.
    QString text;
    text.reserve(4);
    // The shift runs 24, 16, 8, 0. For 0x32767579 it takes out 0x32, 0x76, 0x75 and 0x79, which
    // reads "2vuy".
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar(char16_t((code >> shift) & 0xff)));
    return text;
}

QString CodecTypeDescription::videoCodecTypeDescriptionWith(uint32_t code)
{
    // C++ guarantees that a function-local static is initialised once even when several threads
    // make the first call; after that the const hash is only read, so no lock is needed.
    static const QHash<uint32_t, QString> table = tableOf(kVideoNames); // built once, read-only after
    const auto found = table.constFind(code);
    // The name is returned as a QString of its own, so the caller never holds a reference into the
    // hash.
    return found != table.constEnd() ? *found : codecTypeDescriptionWith(code);
}

QString CodecTypeDescription::audioCodecTypeDescriptionWith(uint32_t code)
{
    // A hash separate from the video one, so a video code passed here is not named: 'avc1' comes
    // back as "avc1", not "H.264".
    static const QHash<uint32_t, QString> table = tableOf(kAudioNames);
    const auto found = table.constFind(code);
    return found != table.constEnd() ? *found : codecTypeDescriptionWith(code);
}

bool CodecTypeDescription::isImageFormatDescription(uint32_t code)
{
    return contains(kImageCodes, code);
}

bool CodecTypeDescription::isSoundFileFormatDescription(uint32_t code)
{
    return contains(kSoundFileCodes, code);
}

// The format descriptions of the movie reader's streams: what the decoders
// are chosen by and what they are set up with.

#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRMPEG2Utilities.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include <QFileInfo>

#include <algorithm>
#include <initializer_list>

using platform::AudioStreamBasicDescription;
using platform::FormatDescription;
using platform::FourCC;

namespace {

// FFmpeg keeps a tag with its first character in the lowest byte; a code has
// it in the highest.
FourCC fourCCFromCodecTag(uint32_t codecTag)
{
    // Swapping the value turns 'avc1', which FFmpeg holds as 0x31637661, into 0x61766331, so the
    // result compares equal to a code built from the literal "avc1". A tag of 0 stays 0.
    return FourCC(__builtin_bswap32(codecTag));
}

// A tag of 0 is in none of the lists below, so a stream without a tag falls through to the
// branches that look at its packets or its container.
bool isOneOf(FourCC code, std::initializer_list<FourCC> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

QByteArray extradataOf(const AVCodecParameters *parameters)
{
    if (!parameters->extradata || parameters->extradata_size <= 0)
        return {};
    // This QByteArray constructor copies the bytes, so a description keeps its setup data after
    // the codec parameters are freed.
    return QByteArray(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size);
}

// HDV and XDCAM tags whose pictures are progressive.
const std::initializer_list<FourCC> kProgressiveMPEG2Profiles{
    "hdv1", "hdv4", "hdv5", "hdv6", "hdv7", "hdv8", "hdv9", "hdva", "xd51", "xd54", "xd55", "xd59", "xd5a",
    "xd5d", "xd5e", "xd5f", "xdv1", "xdv4", "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvd", "xdve",
    "xdvf", "xdhd", "xdh2"};
// HDV and XDCAM tags whose field order the stream tells.
const std::initializer_list<FourCC> kInterlacedMPEG2Profiles{"hdv2", "hdv3", "xd5b", "xd5c",
                                                             "xdv2", "xdv3", "xdvb", "xdvc"};
// The last letter goes with the coded height: n for 512 lines, p for 608. The MXF branch of the
// video description builds the same six codes from the sequence header.
const std::initializer_list<FourCC> kIMXProfiles{"mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p"};
// These tags are used as the code itself and mark the stream as I-frame only; other H.264 streams
// become 'avc1'.
const std::initializer_list<FourCC> kAVCIntraTags{"ai12", "ai13", "ai15", "ai16", "ai1p", "ai1q",
                                                  "ai52", "ai53", "ai55", "ai56", "ai5p", "ai5q"};
// A ProRes stream with a tag outside this list gets no code, and so no description.
const std::initializer_list<FourCC> kProResTags{"apch", "apcn", "apco", "apcs", "ap4h", "ap4x"};
// The space at the end of "dvc " is part of the four-character code.
const std::initializer_list<FourCC> kDVBottomFirstTags{"dv5n", "dv5p", "dvc ", "dvcp", "dvpp"};
// For these tags the codec context keeps the field order it already has; the bottom-first list
// above sets it.
const std::initializer_list<FourCC> kDVHDTags{"dvh2", "dvh3", "dvh5", "dvh6", "dvhp", "dvhq"};

constexpr FourCC kAtomESDS("esds");
constexpr FourCC kAtomAVCC("avcC");

// Sizes of the header fields read from first packets.
constexpr std::size_t kDVHeaderBytes = 452;        // up to byte 451
constexpr std::size_t kDNxHDHeaderBytes = 44;      // compression ID at bytes 40 to 43
constexpr std::size_t kDVDLPCMHeaderBytes = 2;     // byte 1
constexpr std::size_t kCEA708AncillaryBytes = 18;  // up to byte 17
// This is an int because it is compared with extradata_size, which is an int too; an unsigned
// constant would turn a negative size into a huge one.
constexpr int kTimeCodeHeaderBytes = 17;           // up to the frames-per-second byte 16

} // namespace

// ---- byte-level decisions ----------------------------------------------------------

FourCC KVRFFmpegMovieAssetReader::dvCodecTypeForFrame(const uint8_t *data, std::size_t size, int codecHeight,
                                                      bool *bottomFieldFirst)
{
    // Cleared before the first return, so the caller reads false, not an old value, when the frame
    // is refused.
    if (bottomFieldFirst)
        *bottomFieldFirst = false;
    // The smallest size accepted below is 120000, so this test mainly turns away null and stub
    // packets; it also keeps the reads up to byte 451 inside the data.
    if (!data || size < kDVHeaderBytes)
        return FourCC();
    FourCC code;
    // Bottom field first is the starting assumption for the standard-definition sizes; the
    // high-definition cases clear it.
    bool bottomFirst = true;
    // The match is on the exact byte count: a frame with even one byte of padding ends in the
    // default case and gets no code.
    switch (size) {
    case 120000:
        code = FourCC("dvc ");
        break;
    case 144000: {
        // 50 Hz, a DVCPRO application ID and clear low bits of the video
        // source pack: DVCPRO; otherwise DV.
        const bool fiftyHertz = data[3] & 0x80;
        const bool dvcproMarker = (data[4] & 0x07) != 0;
        const bool sourceClear = (data[451] & 0x1F) == 0;
        // For example, bytes 3, 4 and 451 of 0x80, 0x01 and 0x20 give 'dvpp', since 0x20 & 0x1F is
        // 0. With 0x21 in byte 451 the low bits are no longer clear and the result is 'dvcp'.
        code = fiftyHertz && sourceClear && dvcproMarker ? FourCC("dvpp") : FourCC("dvcp");
        break;
    }
    case 240000:
        // Two formats share this frame size, so the height decides. The caller passes the codec
        // context's height, which must therefore be filled in before the probe.
        code = codecHeight == 720 ? FourCC("dvhp") : FourCC("dv5n");
        bottomFirst = code != FourCC("dvhp");
        break;
    case 288000:
        code = codecHeight == 720 ? FourCC("dvhq") : FourCC("dv5p");
        bottomFirst = code != FourCC("dvhq");
        break;
    case 480000:
        code = FourCC("dvh6");
        bottomFirst = false;
        break;
    case 576000:
        code = FourCC("dvh5");
        bottomFirst = false;
        break;
    default:
        return FourCC();
    }
    if (bottomFieldFirst)
        *bottomFieldFirst = bottomFirst;
    return code;
}

int32_t KVRFFmpegMovieAssetReader::dnxhdFieldOrderForFrame(const uint8_t *data, std::size_t size)
{
    // Unknown is kept apart from progressive on purpose: the caller drops the stream on unknown,
    // while an unlisted compression ID still counts as progressive.
    if (!data || size < kDNxHDHeaderBytes)
        return KVRFieldOrderUnknown;
    // The ID is stored big-endian: bytes 00 00 04 D9 read as 1241, which is top field first.
    const uint32_t compressionID = AV_RB32(data + 40);
    switch (compressionID) {
    case 1241:
    case 1242:
    case 1243:
    case 1244:
    case 1260:
        return KVRFieldOrderTopFirst;
    default:
        return KVRFieldOrderProgressive;
    }
}

bool KVRFFmpegMovieAssetReader::dvdLPCMDescriptionForPacket(const uint8_t *data, std::size_t size,
                                                            AudioStreamBasicDescription *description)
{
    // On a false return the caller's description is left untouched.
    if (!data || size < kDVDLPCMHeaderBytes || !description)
        return false;
    static constexpr double kSampleRates[4] = {48000, 96000, 44100, 32000};
    // One byte carries the whole layout: bits 6-7 the sample size, bits 4-5 the rate index, bits
    // 0-2 the channel count less one. For 0x81 that is 16 + 4 * 2 = 24 bits, index 0 for 48000 Hz
    // and 2 channels, so a frame takes 2 * 3 = 6 bytes.
    const uint8_t header = data[1];
    const uint32_t bits = 16 + 4 * ((header >> 6) & 0x03);
    const uint32_t channels = (header & 0x07) + 1;
    AudioStreamBasicDescription asbd;
    asbd.sampleRate = kSampleRates[(header >> 4) & 0x03];
    asbd.formatID = platform::kAudioFormatLinearPCM;
    // Sizes that are no whole number of bytes, such as 20 bits, sit in the high end of a
    // rounded-up container, hence aligned high instead of packed.
    asbd.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsBigEndian
                       | (bits % 8 == 0 ? platform::kAudioFormatFlagIsPacked : platform::kAudioFormatFlagIsAlignedHigh);
    asbd.channelsPerFrame = channels;
    asbd.bitsPerChannel = bits;
    asbd.bytesPerFrame = channels * ((bits + 7) / 8);
    asbd.bytesPerPacket = asbd.bytesPerFrame;
    asbd.framesPerPacket = 1;
    *description = asbd;
    return true;
}

// The null and size tests stand first in the && chain, so no byte is read from an empty or short
// packet.
bool KVRFFmpegMovieAssetReader::isCEA708AncillaryPacket(const uint8_t *data, std::size_t size)
{
    // Bytes 16 and 17 are read, so the packet must reach byte 17.
    return data && size >= kCEA708AncillaryBytes && data[5] == 4 && data[16] == 0x61 && data[17] == 1;
}

// ---- video ----------------------------------------------------------------------------

void KVRFFmpegMovieAssetReader::setFieldOrderFromMPEG2Packet(const AVPacket *packet)
{
    int32_t fieldOrder = 0;
    // The order is written only when the parse succeeds; with no packet or an unreadable one the
    // context keeps what it had. A negative size is raised to 0 first, because as a size_t it
    // would become enormous.
    if (packet && KVRMPEG2Utilities::parseBuffer(packet->data, std::size_t(std::max(packet->size, 0)), &fieldOrder))
        m_codecContext->field_order = AVFieldOrder(fieldOrder);
}

// Works in two stages: the switch picks the code and corrects the codec context, then the
// extensions are built from the corrected context. The context is the one the decoder uses, so
// changes to its height and field order reach decoding as well as the description. It must be
// called after m_videoStream and m_codecContext are set, and only for that stream.
std::shared_ptr<const FormatDescription> KVRFFmpegMovieAssetReader::createVideoFormatDescriptionFromVideoStream(AVStream *stream)
{
    if (!stream || !m_codecContext || stream != m_videoStream)
        return nullptr;
    AVCodecContext *context = m_codecContext;
    // Starts as the coded size; the IMX branches below reduce the height to the picture without
    // its VBI lines.
    m_decodedFrameSize = QSizeF(context->width, context->height);
    const FourCC tag = fourCCFromCodecTag(context->codec_tag);

    FourCC code;
    // Stays 0 when no profile is recognised, and then no profile extension is written.
    uint32_t mpeg2Profile = 0;
    // The sample-description atom prepared for the description, when any.
    bool preparesAtom = false;
    FourCC atomName;
    QByteArray atomData;

    switch (context->codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
        code = FourCC("mp1v");
        break;
    // The tag is tried first because it costs no reading. Only an MXF file, or a stream whose
    // field order is still unknown, goes on to look at the first packet.
    case AV_CODEC_ID_MPEG2VIDEO: {
        code = FourCC("mp2v");
        if (isOneOf(tag, kProgressiveMPEG2Profiles)) {
            mpeg2Profile = tag;
            context->field_order = AV_FIELD_PROGRESSIVE;
        } else if (isOneOf(tag, kInterlacedMPEG2Profiles)) {
            mpeg2Profile = tag;
        } else if (isOneOf(tag, kIMXProfiles)) {
            // IMX in a QuickTime file: the coded picture has its VBI lines.
            if (context->width == 720 && context->height != 512 && context->height != 608) {
                // A 720x486 stream becomes 512 coded lines, bottom field first, with a decoded
                // height of 486. A 720x576 stream becomes 608 lines, top field first, with 576.
                if (context->height <= 512) {
                    context->height = 512;
                    context->field_order = AV_FIELD_BB;
                    m_decodedFrameSize.setHeight(486);
                } else {
                    context->height = 608;
                    context->field_order = AV_FIELD_TT;
                    m_decodedFrameSize.setHeight(576);
                }
                mpeg2Profile = tag;
            }
        } else if (isMXF() || context->field_order == AV_FIELD_UNKNOWN) {
            // The packet belongs to the packet buffer and must not be freed here; reading later
            // delivers it as usual. It may be null when the stream has no packet within the probe
            // limits.
            const AVPacket *packet = firstPacketOfStream(stream->index);
            const std::size_t size = packet ? std::size_t(std::max(packet->size, 0)) : 0;
            if (packet && context->field_order == AV_FIELD_UNKNOWN)
                setFieldOrderFromMPEG2Packet(packet);
            int32_t width = 0, height = 0, bitrate = 0;
            // IMX in MXF is recognised by its sequence header, not by a tag: it must be 720 wide
            // with 512 or 608 lines and have one of the three bit rates below. Anything else stays
            // plain 'mp2v'.
            if (packet && isMXF() && KVRMPEG2Utilities::parseBuffer(packet->data, size, &width, &height, &bitrate)
                && width == 720 && (height == 608 || height == 512)) {
                char rate = 0;
                if (bitrate == 75000)
                    rate = '3';
                else if (bitrate == 100000)
                    rate = '4';
                else if (bitrate == 125000)
                    rate = '5';
                // A bit rate outside the three listed leaves rate at 0, and the stream keeps its
                // full coded height and gets no profile.
                if (rate) {
                    // Builds the code from its characters, first one highest: a bit rate of 75000
                    // with 608 lines gives 'mx3p', and 125000 with 512 lines gives 'mx5n'.
                    mpeg2Profile = (uint32_t('m') << 24) | (uint32_t('x') << 16) | (uint32_t(uint8_t(rate)) << 8)
                                   | uint32_t(height == 608 ? 'p' : 'n');
                    m_decodedFrameSize.setHeight(height == 608 ? 576 : 486);
                    // Runs even when the context already had a field order, so for IMX the order
                    // in the stream itself wins over the one set before.
                    setFieldOrderFromMPEG2Packet(packet);
                }
            }
        }
        break;
    }
    case AV_CODEC_ID_MJPEG:
        code = FourCC("jpeg");
        m_isIFrameOnlyCodec = true;
        break;
    case AV_CODEC_ID_MPEG4:
        code = FourCC("mp4v");
        preparesAtom = true;
        atomName = kAtomESDS;
        atomData = extradataOf(stream->codecpar);
        break;
    case AV_CODEC_ID_RAWVIDEO:
    case AV_CODEC_ID_V210: // this FFmpeg reads 'v210' with its own codec
        // Other raw layouts get no code, so the method returns null for them after the switch.
        if (tag == FourCC("v210") || (tag == FourCC("2vuy") && context->codec_id == AV_CODEC_ID_RAWVIDEO)) {
            code = tag;
            m_isUncompressed = true;
            m_isIFrameOnlyCodec = true;
        }
        break;
    case AV_CODEC_ID_DVVIDEO:
        m_isIFrameOnlyCodec = true;
        if (isOneOf(tag, kDVBottomFirstTags)) {
            code = tag;
            context->field_order = AV_FIELD_BB;
        } else if (isOneOf(tag, kDVHDTags)) {
            code = tag;
        } else if (const AVPacket *packet = firstPacketOfStream(stream->index)) {
            bool bottomFirst = false;
            // Only untagged or unfamiliar DV gets here, and the frame's size decides. A size no DV
            // format has leaves the code empty, which ends in a null description.
            code = dvCodecTypeForFrame(packet->data, std::size_t(std::max(packet->size, 0)), context->height,
                                       &bottomFirst);
            // Only bottom first is written back; for the other formats the context's own field
            // order stands.
            if (code != FourCC() && bottomFirst)
                context->field_order = AV_FIELD_BB;
        }
        break;
    case AV_CODEC_ID_H264:
        if (isOneOf(tag, kAVCIntraTags)) {
            code = tag;
            m_isIFrameOnlyCodec = true;
        } else {
            code = FourCC("avc1");
            // A stream with this tag needs its setup bytes in an 'avcC' atom, and without them the
            // description fails below. A stream with another tag is described without an atom.
            if (tag == FourCC("avc1")) {
                preparesAtom = true;
                atomName = kAtomAVCC;
                atomData = extradataOf(stream->codecpar);
            }
        }
        break;
    case AV_CODEC_ID_DNXHD:
        code = FourCC("AVdn");
        m_isIFrameOnlyCodec = true;
        // The first packet is read only when the order is still unknown. If none comes, the
        // description is still made, just without field extensions.
        if (context->field_order == AV_FIELD_UNKNOWN) {
            if (const AVPacket *packet = firstPacketOfStream(stream->index)) {
                const int32_t fieldOrder =
                    dnxhdFieldOrderForFrame(packet->data, std::size_t(std::max(packet->size, 0)));
                // A first frame too short for its own header is no DNxHD picture.
                if (fieldOrder == KVRFieldOrderUnknown)
                    return nullptr;
                context->field_order = AVFieldOrder(fieldOrder);
            }
        }
        break;
    case AV_CODEC_ID_PRORES:
        if (isOneOf(tag, kProResTags)) {
            code = tag;
            m_isIFrameOnlyCodec = true;
        }
        break;
    default:
        break;
    }
    // The common exit for streams that cannot be described: a codec not in the switch, a tag its
    // case does not accept, or a DV frame of unknown size.
    if (code == FourCC())
        return nullptr;

    QVariantMap extensions;
    if (code == FourCC("mp2v") && mpeg2Profile != 0)
        extensions.insert(FormatDescription::kExtensionConformsToMPEG2VideoProfile, mpeg2Profile);
    const AVRational aspect = stream->sample_aspect_ratio;
    // A numerator of 0 is FFmpeg's mark for an unknown ratio, and 1:1 needs no extension, so both
    // are left out.
    if (aspect.num > 1) {
        extensions.insert(FormatDescription::kExtensionPixelAspectRatio,
                          QVariantMap{{FormatDescription::kPixelAspectRatioHorizontalSpacing, aspect.num},
                                      {FormatDescription::kPixelAspectRatioVerticalSpacing, aspect.den}});
    }
    // Reads the order after the corrections above, so this switch must stay behind the codec
    // switch. An unknown order adds neither a field count nor a detail.
    switch (context->field_order) {
    case AV_FIELD_PROGRESSIVE:
        extensions.insert(FormatDescription::kExtensionFieldCount, 1);
        break;
    case AV_FIELD_TT:
        extensions.insert(FormatDescription::kExtensionFieldCount, 2);
        extensions.insert(FormatDescription::kExtensionFieldDetail, FormatDescription::kFieldDetailTemporalTopFirst);
        break;
    case AV_FIELD_BB:
        extensions.insert(FormatDescription::kExtensionFieldCount, 2);
        extensions.insert(FormatDescription::kExtensionFieldDetail, FormatDescription::kFieldDetailTemporalBottomFirst);
        break;
    case AV_FIELD_TB:
        extensions.insert(FormatDescription::kExtensionFieldCount, 2);
        extensions.insert(FormatDescription::kExtensionFieldDetail, FormatDescription::kFieldDetailSpatialFirstLineEarly);
        break;
    case AV_FIELD_BT:
        extensions.insert(FormatDescription::kExtensionFieldCount, 2);
        extensions.insert(FormatDescription::kExtensionFieldDetail, FormatDescription::kFieldDetailSpatialFirstLineLate);
        break;
    default:
        break;
    }
    if (preparesAtom) {
        // This demultiplexer hands over no atoms of its own: the codec's
        // setup bytes are the one atom.
        if (atomData.isEmpty())
            return nullptr;
        extensions.insert(FormatDescription::kExtensionSampleDescriptionExtensionAtoms,
                          QVariantMap{{atomName.toString(), atomData}});
    }
    // The coded size goes into the description while m_decodedFrameSize holds the visible one: IMX
    // at 608 lines is described as 608 high and reported as 576.
    return FormatDescription::createVideo(code, context->width, context->height, extensions);
}

// ---- audio --------------------------------------------------------------------------------

std::shared_ptr<const FormatDescription> KVRFFmpegMovieAssetReader::createAudioFormatDescriptionFromAudioStream(AVStream *stream)
{
    if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return nullptr;
    const AVCodecParameters *parameters = stream->codecpar;
    const uint32_t channels = uint32_t(std::max(parameters->ch_layout.nb_channels, 0));
    // FFmpeg returns 0 here for codecs without a fixed sample size, so the value is used only in
    // the PCM cases.
    const uint32_t bitsPerSample = uint32_t(std::max(av_get_bits_per_sample(parameters->codec_id), 0));
    const uint32_t bitsPerCodedSample = uint32_t(std::max(parameters->bits_per_coded_sample, 0));

    AudioStreamBasicDescription asbd;
    asbd.sampleRate = parameters->sample_rate;
    asbd.channelsPerFrame = channels;
    QByteArray magicCookie;

    // Fills in the PCM fields on top of the rate and channel count set above. The frame size comes
    // from the container's sample size when it gives one: stereo at 24 coded bits is 2 * (24 / 8)
    // = 6 bytes. When that is 0, the codec's size rounded up to whole bytes is used, here again 6.
    auto integerPCM = [&](uint32_t flags) {
        asbd.formatID = platform::kAudioFormatLinearPCM;
        asbd.bitsPerChannel = bitsPerSample;
        asbd.formatFlags = flags
                           | (bitsPerSample % 8 == 0 ? platform::kAudioFormatFlagIsPacked
                                                     : platform::kAudioFormatFlagIsAlignedHigh);
        asbd.bytesPerFrame = bitsPerCodedSample ? channels * (bitsPerCodedSample / 8) : channels * ((bitsPerSample + 7) / 8);
        asbd.bytesPerPacket = asbd.bytesPerFrame;
        asbd.framesPerPacket = 1;
    };
    // Float samples are always whole bytes, so they are packed: stereo 32-bit float takes 2 * 32 /
    // 8 = 8 bytes a frame.
    auto floatPCM = [&](uint32_t flags) {
        asbd.formatID = platform::kAudioFormatLinearPCM;
        asbd.formatFlags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked | flags;
        asbd.bitsPerChannel = bitsPerSample;
        asbd.bytesPerFrame = channels * bitsPerSample / 8;
        asbd.bytesPerPacket = asbd.bytesPerFrame;
        asbd.framesPerPacket = 1;
    };
    // Leaves the bytes per frame and bits per channel at their defaults, as a compressed packet
    // has no fixed size for one frame. The callers pass 0 bytes per packet where packets vary in
    // size.
    auto compressed = [&](FourCC format, uint32_t bytesPerPacket, uint32_t framesPerPacket) {
        asbd.formatID = format;
        asbd.bytesPerPacket = bytesPerPacket;
        asbd.framesPerPacket = framesPerPacket;
    };

    switch (parameters->codec_id) {
    case AV_CODEC_ID_PCM_S16LE: {
        const FourCC tag = fourCCFromCodecTag(parameters->codec_tag);
        // In a QuickTime file only a missing tag, 'lpcm' or 'sowt' is accepted for this codec; any
        // other is logged and refused. Other containers are not checked, since their tags follow
        // other conventions.
        if (m_assetType == KVRAssetTypeQuickTime && tag != FourCC() && tag != FourCC("lpcm") && tag != FourCC("sowt")) {
            KVRLogController::logMessage(QStringLiteral("%1: Unknown audio format (%2)")
                                             .arg(QFileInfo(filePath()).fileName())
                                             .arg(int32_t(tag.value())),
                                         0, true);
            return nullptr;
        }
        integerPCM(platform::kAudioFormatFlagIsSignedInteger);
        break;
    }
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
        integerPCM(platform::kAudioFormatFlagIsSignedInteger);
        break;
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32BE:
        integerPCM(platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsBigEndian);
        break;
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U32LE:
        integerPCM(0);
        break;
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_U32BE:
        integerPCM(platform::kAudioFormatFlagIsBigEndian);
        break;
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
        asbd.formatID = parameters->codec_id == AV_CODEC_ID_PCM_MULAW ? platform::kAudioFormatULaw
                                                                      : platform::kAudioFormatALaw;
        asbd.bytesPerPacket = channels * bitsPerSample / 8;
        asbd.bytesPerFrame = asbd.bytesPerPacket;
        asbd.framesPerPacket = 1;
        asbd.bitsPerChannel = 8;
        break;
    case AV_CODEC_ID_PCM_DVD: {
        // The stream's layout is in the header of each of its packets.
        const AVPacket *packet = firstPacketOfStream(stream->index);
        // On success the header's description replaces the whole structure, including the sample
        // rate and channel count taken from the codec parameters above.
        if (!packet || !dvdLPCMDescriptionForPacket(packet->data, std::size_t(std::max(packet->size, 0)), &asbd))
            return nullptr;
        break;
    }
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64BE:
        floatPCM(platform::kAudioFormatFlagIsBigEndian);
        break;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
        floatPCM(0);
        break;
    case AV_CODEC_ID_ADPCM_IMA_QT:
        compressed(platform::kAudioFormatIMA4ADPCM, 68, 64);
        break;
    case AV_CODEC_ID_MP1:
        compressed(platform::kAudioFormatMPEGLayer1, 0, 1152);
        break;
    case AV_CODEC_ID_MP2:
        compressed(platform::kAudioFormatMPEGLayer2, 0, 1152);
        break;
    case AV_CODEC_ID_MP3:
        compressed(platform::kAudioFormatMPEGLayer3, 0, 1152);
        break;
    case AV_CODEC_ID_AAC:
        compressed(platform::kAudioFormatMPEG4AAC, 0, 1024);
        // The decoder is set up with the codec's own configuration bytes as
        // the file holds them (two or five bytes in a QuickTime file).
        magicCookie = extradataOf(parameters);
        break;
    case AV_CODEC_ID_ALAC:
        compressed(platform::kAudioFormatALAC, 0, 4096);
        // The cookie carries the codec's own configuration; when the file has none it stays empty
        // and the description is still created.
        magicCookie = extradataOf(parameters);
        break;
    default:
        return nullptr;
    }
    return FormatDescription::createAudio(asbd, magicCookie);
}

// ---- captions and time code ------------------------------------------------------------------

std::shared_ptr<const FormatDescription> KVRFFmpegMovieAssetReader::createClosedCaptionFormatDescriptionFromCCStream(AVStream *stream)
{
    if (!stream)
        return nullptr;
    const AVCodecParameters *parameters = stream->codecpar;
    // A data stream does not say what it carries, so its first packet decides, which can mean
    // reading ahead up to the probe limits. Subtitle streams are told apart by codec ID and tag
    // alone, without reading.
    if (parameters->codec_type == AVMEDIA_TYPE_DATA) {
        const AVPacket *packet = firstPacketOfStream(stream->index);
        if (packet && isCEA708AncillaryPacket(packet->data, std::size_t(std::max(packet->size, 0))))
            return FormatDescription::createClosedCaption(FourCC("c708"));
        return nullptr;
    }
    if (parameters->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (parameters->codec_id == AV_CODEC_ID_EIA_608)
            return FormatDescription::createClosedCaption(FourCC("c608"));
        // FFmpeg has no codec ID for this stream here, so the container's tag is the only thing
        // that identifies it.
        if (parameters->codec_id == AV_CODEC_ID_NONE && fourCCFromCodecTag(parameters->codec_tag) == FourCC("c708"))
            return FormatDescription::createClosedCaption(FourCC("c708"));
    }
    return nullptr;
}

// Everything comes from the header bytes in the extradata, so no packet is read. The video stream
// must already be chosen, because its frame duration stands in when the header has none.
std::shared_ptr<const FormatDescription> KVRFFmpegMovieAssetReader::createTimeCodeFormationDescriptionFromTimeCodeStream(AVStream *stream)
{
    // MKTAG builds the tag in FFmpeg's byte order, so it is compared with the raw codec_tag and
    // not with a swapped code.
    if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_DATA
        || stream->codecpar->codec_tag != MKTAG('t', 'm', 'c', 'd'))
        return nullptr;
    // The track's sample description as the file holds it: reserved (4),
    // flags (4), time scale (4), frame duration (4), frames per second (1).
    const AVCodecParameters *parameters = stream->codecpar;
    if (!parameters->extradata || parameters->extradata_size < kTimeCodeHeaderBytes)
        return nullptr;
    const uint8_t *header = parameters->extradata;
    const uint32_t flags = AV_RB32(header + 4);
    const uint32_t timeScale = AV_RB32(header + 8);
    const uint32_t frameDuration = AV_RB32(header + 12);
    const uint32_t framesPerSecond = header[16];
    // A time code cannot be counted without a frame rate, so a zero here refuses the stream.
    if (framesPerSecond == 0)
        return nullptr;

    platform::MediaTime duration;
    // A scale of 30000 with a frame duration of 1001 gives 1001/30000 s. The upper limit keeps the
    // unsigned field within the int32_t time scale of MediaTime.
    if (timeScale > 0 && timeScale <= uint32_t(INT32_MAX) && frameDuration > 0) {
        duration = platform::MediaTime(frameDuration, int32_t(timeScale));
    } else if (m_videoStream && m_videoStream->nb_frames > 0 && m_videoStream->duration != AV_NOPTS_VALUE) {
        // A header without its own frame duration: one frame of the video.
        const AVRational timeBase = m_videoStream->time_base;
        // The average frame length in ticks, by integer division: 300300 ticks over 300 frames is
        // 1001, which on a 1/30000 time base is again 1001/30000 s.
        const int64_t ticks = m_videoStream->duration / m_videoStream->nb_frames;
        // The division tests for overflow before the multiplication is done; a product that would
        // not fit leaves the duration as default-constructed.
        if (timeBase.den > 0 && timeBase.num > 0 && ticks <= INT64_MAX / timeBase.num)
            duration = platform::MediaTime(ticks * timeBase.num, timeBase.den);
    }
    // When neither the header nor the video gave a duration, the default-constructed one is passed
    // on and the description is still made from the frames per second.
    return FormatDescription::createTimeCode(FormatDescription::kMediaTypeTimeCode, duration, framesPerSecond,
                                             flags & FormatDescription::kTimeCodeFlagDropFrame);
}

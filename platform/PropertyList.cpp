/*
 * Reads and writes property lists, binary or XML, as trees of QVariant. fromData picks the form by
 * the leading bytes: a binary list must pass BinaryCheck before libplist decodes it and NodeReader
 * turns the nodes into values, while an XML list goes through XmlDocument and XmlReader without
 * libplist. Writing takes one path for both forms: NodeWriter builds libplist nodes, which toData
 * then encodes. readFile and writeFile wrap these two and add the path to their errors. Size,
 * depth and object limits are checked along the way, and a failure anywhere gives an Error instead
 * of a partial value.
 */
#include "platform/PropertyList.h"

#include "platform/AtomicFile.h"
#include "platform/CLocaleScope.h"
#include "platform/RegularFile.h"
#include "platform/XmlDocument.h"
#include "platform/XmlTree.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace platform {

namespace {

using Format = PropertyList::Format;

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01 (UTC).
constexpr qint64 kEpochOffsetSeconds = 978307200;

// plist_free frees a node together with everything below it, so one PlistPtr on the root owns a
// whole tree.
struct FreePlist {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, FreePlist>;

Error failure(PropertyList::Code code, const QString &description)
{
    return Error(PropertyList::kDomain, code, description);
}

// The same instant as kEpochOffsetSeconds, in UTC so that adding milliseconds to it doesn't depend
// on the local time zone.
QDateTime epoch()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

// --- Binary structure check ---------------------------------------------------
//
// libplist decodes a binary list recursively and copies an object at every
// reference to it: a list of a few hundred bytes whose arrays refer to the
// same child twice unfolds into billions of values, and a deep chain
// overflows the stack. Before decoding, walk the object graph without
// recursion and with memoised counts, and refuse loops, deep nesting and
// lists that would unfold beyond the object budget.
class BinaryCheck
{
public:
    // Keeps a pointer into data and copies nothing, so the bytes must outlive the check.
    explicit BinaryCheck(const QByteArray &data)
        : m_bytes(reinterpret_cast<const unsigned char *>(data.constData())), m_size(quint64(data.size()))
    {
    }

    // Empty when the list may be decoded; otherwise why not, and the code.
    QString run(PropertyList::Code *code)
    {
        *code = PropertyList::Malformed;
        // Ensures that the 8-byte header and the 32-byte trailer don't overlap, so the comparison
        // and the trailer reads below stay inside the data.
        if (m_size < 8 + 1 + 32)
            return QStringLiteral("The binary property list is truncated.");
        // fromData chooses the binary path on "bplist" alone, so lists with other version digits
        // get this far and are refused here.
        if (std::memcmp(m_bytes, "bplist00", 8) != 0)
            return QStringLiteral("The binary property list has an unsupported version.");
        // The last 32 bytes describe the rest: the widths of offsets and references in bytes 6 and
        // 7, then the object count, the index of the top object and the position of the offset
        // table as 8-byte big-endian numbers.
        const unsigned char *trailer = m_bytes + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = be(trailer + 8, 8);
        const quint64 top = be(trailer + 16, 8);
        m_tableOffset = be(trailer + 24, 8);
        // Widths of 1 to 8 fit the 64 bits that be gathers, and ruling out 0 keeps the divisions
        // by these widths below defined.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return QStringLiteral("The binary property list has an invalid trailer.");
        // The top index is used on the state vectors without another check, so it must be below
        // the count, which also rules out an empty list.
        if (m_objectCount == 0 || top >= m_objectCount)
            return QStringLiteral("The binary property list has an invalid trailer.");
        // The count comes from the data and sizes two vectors below, so it is capped before
        // anything is allocated for it.
        if (m_objectCount > quint64(PropertyList::kMaxObjects)) {
            *code = PropertyList::LimitExceeded;
            return QStringLiteral("The binary property list holds more than %1 objects.").arg(PropertyList::kMaxObjects);
        }
        const quint64 tableEnd = m_size - 32;
        // Objects lie between the header and the offset table, hence at least one byte after the
        // header's 8. Dividing the room by the entry width avoids a product that could overflow: a
        // table at 100 with its end at 120 and 2-byte entries has room for 10 objects, so a count
        // of 11 is refused. The earlier tests must come first, or the subtraction could wrap.
        if (m_tableOffset < 9 || m_tableOffset > tableEnd
            || m_objectCount > (tableEnd - m_tableOffset) / m_offsetSize)
            return QStringLiteral("The binary property list is truncated.");

        // Iterative depth-first walk from the top object.
        enum : quint8 { Unvisited = 0, OnPath = 1, Done = 2 };
        // Both vectors are indexed by object number. An entry of m_unfolded is final once the
        // object's state is Done.
        m_state.assign(m_objectCount, Unvisited);
        m_unfolded.assign(m_objectCount, 0);
        // One array, set or dict whose children are still being followed. The frames in path form
        // the chain from the top object down to the current one.
        struct Frame {
            quint64 object;
            quint64 refsAt;    // position of the first reference
            quint64 refCount;
            quint64 next;      // index of the next reference to follow
            quint64 unfolded;  // 1 + children so far
        };
        std::vector<Frame> path;
        // Starts on an object not seen before. A scalar or an empty container is finished at once
        // with a count of 1; anything with references gets a frame and is finished later by the
        // loop. The caller tells the two apart by the object's state.
        auto enter = [&](quint64 object) -> QString {
            quint64 refsAt = 0;
            quint64 refCount = 0;
            QString problem = references(object, &refsAt, &refCount);
            if (!problem.isEmpty())
                return problem;
            if (refCount == 0) {
                m_state[object] = Done;
                m_unfolded[object] = 1;
                return {};
            }
            // Frames exist only for containers with children. With a limit of 3, containers at
            // depths 0, 1 and 2 fit and their scalars sit at depth 3, which NodeReader still
            // accepts.
            if (path.size() >= size_t(PropertyList::kMaxDepth)) {
                *code = PropertyList::LimitExceeded;
                return QStringLiteral("The property list is nested deeper than %1 levels.").arg(PropertyList::kMaxDepth);
            }
            m_state[object] = OnPath;
            path.push_back({object, refsAt, refCount, 0, 1});
            return {};
        };
        QString problem = enter(top);
        while (problem.isEmpty() && !path.empty()) {
            Frame &frame = path.back();
            // All children are counted, so the total is stored for later references and added to
            // the parent. The two values are copied out first because pop_back destroys the frame
            // they live in.
            if (frame.next == frame.refCount) {
                const quint64 done = frame.object;
                const quint64 unfolded = frame.unfolded;
                m_state[done] = Done;
                m_unfolded[done] = unfolded;
                path.pop_back();
                if (!path.empty())
                    problem = add(path.back(), unfolded, code);
                continue;
            }
            // The read stays inside the data because references has checked that the whole run of
            // references ends before the offset table.
            const quint64 child = be(m_bytes + frame.refsAt + frame.next * m_refSize, m_refSize);
            ++frame.next;
            // Must come before the state lookup, which would otherwise read past the vector.
            if (child >= m_objectCount)
                return QStringLiteral("The binary property list refers to an object it does not hold.");
            switch (m_state[child]) {
            // A finished child is counted again from its stored total instead of being walked
            // again, so the work grows with the references in the list and not with the unfolded
            // size. If B refers twice to a scalar it counts 1 + 1 + 1 = 3, and an A referring
            // twice to B counts 1 + 3 + 3 = 7. Continued this way, 31 objects stand for 2147483647
            // values.
            case Done:
                problem = add(frame, m_unfolded[child], code);
                break;
            // The child is an ancestor of this frame or the frame's own object, so its count could
            // never be finished.
            case OnPath:
                return QStringLiteral("The binary property list contains itself.");
            default:
                problem = enter(child);
                // A child without references was finished by enter, so its count is added here;
                // one with references adds its count when its frame ends. After enter has pushed a
                // frame, the vector may have moved and the frame reference may be stale, which is
                // why path.back() is used.
                if (problem.isEmpty() && m_state[child] == Done)
                    problem = add(path.back(), m_unfolded[child], code);
                break;
            }
        }
        return problem;
    }

private:
    // Adds a child's total to its parent. The sum can't wrap, since totals above kMaxObjects stop
    // the walk before they are stored or added further up. A template because Frame is local to
    // run.
    template<typename FrameT>
    QString add(FrameT &frame, quint64 unfolded, PropertyList::Code *code)
    {
        frame.unfolded += unfolded;
        if (frame.unfolded > quint64(PropertyList::kMaxObjects)) {
            *code = PropertyList::LimitExceeded;
            return QStringLiteral("The property list unfolds into more than %1 values.").arg(PropertyList::kMaxObjects);
        }
        return {};
    }

    // Reads a big-endian number of 1 to 8 bytes: 01 2C gives 1 * 256 + 44 = 300. It checks no
    // bounds, so the caller must know that the bytes are there.
    quint64 be(const unsigned char *at, unsigned size) const
    {
        quint64 value = 0;
        for (unsigned i = 0; i < size; ++i)
            value = (value << 8) | at[i];
        return value;
    }

    // Where the object's references lie: nothing for a scalar, the element
    // references of an array or set, key and value references of a dict.
    // Texts are checked on the way.
    QString references(quint64 object, quint64 *refsAt, quint64 *refCount) const
    {
        const quint64 offset = be(m_bytes + m_tableOffset + object * m_offsetSize, m_offsetSize);
        // An object has to start after the header and before the offset table. The marker read
        // below depends on this, and so do the subtractions from m_tableOffset further on.
        if (offset < 8 || offset >= m_tableOffset)
            return QStringLiteral("The binary property list has an object outside its data.");
        const unsigned char marker = m_bytes[offset];
        const unsigned type = marker >> 4;
        const bool text = type == 0x5 || type == 0x6;
        // Other types hold no references. The caller's refCount of 0 stands, so enter finishes
        // them as single values.
        if (type != 0xA && type != 0xB && type != 0xC && type != 0xD && !text)
            return {};
        // The marker's low half is the count: 0xD3 is a dict with 3 entries, its references
        // starting at the next byte.
        quint64 count = marker & 0x0F;
        quint64 at = offset + 1;
        // A low half of 15 means that the count follows as an integer object, whose own low half
        // gives its width as a power of two. In DF 10 14, the 10 announces one byte and 14 is the
        // count, 20; the references start right after it.
        if (count == 0x0F) {
            if (at >= m_tableOffset)
                return QStringLiteral("The binary property list is truncated.");
            const unsigned char intMarker = m_bytes[at];
            const unsigned lengthSize = 1u << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || lengthSize > 8 || at + 1 + lengthSize > m_tableOffset)
                return QStringLiteral("The binary property list has an invalid length.");
            count = be(m_bytes + at + 1, lengthSize);
            at += 1 + lengthSize;
        }
        if (text)
            return textProblem(type == 0x6 ? 2 : 1, at, count);
        // A dict stores its key references and then its value references, two per entry. The count
        // is tested by itself as well, because doubling can wrap: a count of 2^63 would give 0
        // references and pass the second test.
        const quint64 refs = type == 0xD ? count * 2 : count;
        if (count > (m_tableOffset - at) || refs > (m_tableOffset - at) / m_refSize)
            return QStringLiteral("The binary property list is truncated.");
        *refsAt = at;
        *refCount = refs;
        return {};
    }

    // libplist keeps texts as C strings and checks, with an assertion that
    // ends the process, that a UTF-16 dictionary key converts to exactly its
    // C-string length: a NUL inside a text is refused here, in ASCII and
    // UTF-16 texts alike (an ASCII one would be cut short silently).
    QString textProblem(quint64 unitSize, quint64 at, quint64 count) const
    {
        // Divides the room instead of multiplying the count, which could overflow for a large
        // count of 2-byte units.
        if (count > (m_tableOffset - at) / unitSize)
            return QStringLiteral("The binary property list is truncated.");
        for (quint64 i = 0; i < count; ++i) {
            const unsigned char *unit = m_bytes + at + i * unitSize;
            // In UTF-16 a single zero byte is ordinary, as in 00 41 for "A"; only two zero bytes
            // make a NUL. The width is tested first so that unit[1] isn't read for ASCII.
            if (unit[0] == 0 && (unitSize == 1 || unit[1] == 0))
                return QStringLiteral("The binary property list holds a text with a NUL character.");
        }
        return {};
    }

    // Borrowed from the QByteArray given to the constructor.
    const unsigned char *m_bytes;
    quint64 m_size;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    std::vector<quint8> m_state;
    std::vector<quint64> m_unfolded;
};

// --- Reading libplist nodes -----------------------------------------------------

// libplist 2.2 keeps every integer as 64 bits plus a flag saying whether the
// value is unsigned above INT64_MAX; only its XML writer shows the flag.
bool integerIsNegative(plist_t node)
{
    // The copy is detached from the list, so the text made from it holds this one integer and the
    // sign can be found by a plain search. This is slow for a large list, which is why NodeReader
    // asks only about values above INT64_MAX.
    PlistPtr copy(plist_copy(node));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    // Without text to look at, the value counts as negative, and NodeReader then returns it as a
    // qint64.
    if (!xml)
        return true;
    const QByteArray text(xml, int(length));
    free(xml);
    return text.contains("<integer>-");
}

// Where a value sits in the list, for error messages: built into text only
// when a message needs it (the reading of a large list makes no texts).
struct Place
{
    // Both pointers refer to objects in the callers' stack frames, so a Place is valid only while
    // the read that made it is running.
    const Place *parent = nullptr;
    const QString *key = nullptr; // a dictionary entry, or
    uint32_t index = 0;           // an array element (when key is null)

    // Builds the path from the root down by recursion: element 2 of the array under the key
    // "tracks" gives root.tracks[2].
    QString text() const
    {
        if (!parent)
            return QStringLiteral("root");
        return parent->text() + (key ? QLatin1Char('.') + *key : QStringLiteral("[%1]").arg(index));
    }
};

// Turns a decoded libplist tree into QVariants by recursion, with the root at depth 0. The values
// are copied out of the nodes, so the result may outlive the tree. The first item that fails ends
// the reading, and its error is passed up unchanged.
class NodeReader
{
public:
    Result<QVariant> read(plist_t node, const Place &place, int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            return failure(PropertyList::LimitExceeded,
                           QStringLiteral("The property list is nested deeper than %1 levels.").arg(PropertyList::kMaxDepth));
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return QVariant(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // The 64 bits alone are ambiguous: all bits set is either -1 or 18446744073709551615.
            // The sign is looked up only in this upper half; up to INT64_MAX, and for negatives,
            // the result is a qint64.
            if (value > uint64_t(std::numeric_limits<qint64>::max()) && !integerIsNegative(node))
                return QVariant(quint64(value));
            return QVariant(qint64(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return QVariant(value);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            // The pointer belongs to the node; fromUtf8 makes the copy that the result keeps.
            const char *text = plist_get_string_ptr(node, &length);
            return QVariant(QString::fromUtf8(text, qsizetype(length)));
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // libplist clamps what does not fit its 32-bit seconds.
            if (seconds == std::numeric_limits<int32_t>::min() || seconds == std::numeric_limits<int32_t>::max())
                return failure(PropertyList::UnsupportedValue,
                               QStringLiteral("The date at %1 is out of the supported range.").arg(place.text()));
            // Seconds are truncated toward zero and the fraction kept as a
            // magnitude: before the epoch it counts backwards.
            const qint64 fraction = qint64(std::llround(microseconds / 1000.0));
            // With seconds -1 and 500000 microseconds, the fraction is 500 and the result -1000 -
            // 500 = -1500, which is 23:59:58.500 on 2000-12-31.
            const qint64 msecs = qint64(seconds) * 1000 + (seconds < 0 ? -fraction : fraction);
            return QVariant(epoch().addMSecs(msecs));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char *bytes = plist_get_data_ptr(node, &length);
            return QVariant(QByteArray(bytes, qsizetype(length)));
        }
        // Kept as its own type so that NodeWriter can write it back as a reference and not as an
        // integer.
        case PLIST_UID: {
            uint64_t value = 0;
            plist_get_uid_val(node, &value);
            return QVariant::fromValue(PropertyList::Uid{value});
        }
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t count = plist_array_get_size(node);
            list.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                // The item still belongs to the array and must not be freed here.
                Result<QVariant> item = read(plist_array_get_item(node, i), Place{&place, nullptr, i}, depth + 1);
                if (!item)
                    return item;
                list.append(std::move(*item));
            }
            return QVariant(list);
        }
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            // The iterator is freed by this owner on every way out, including the early return
            // when an item fails.
            std::unique_ptr<void, decltype(&free)> iteratorOwner(iterator, &free);
            for (;;) {
                char *key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                // A null value marks the end of the dictionary; free accepts a null key.
                if (!value) {
                    free(key);
                    break;
                }
                // libplist allocates the key for the caller. It is converted and freed before the
                // recursion, so a failing item can't leak it, and name stays alive for the Place
                // that points at it.
                const QString name = QString::fromUtf8(key);
                free(key);
                Result<QVariant> item = read(value, Place{&place, &name, 0}, depth + 1);
                if (!item)
                    return item;
                // Should a key occur twice, the later value replaces the earlier one.
                map.insert(name, std::move(*item));
            }
            return QVariant(map);
        }
        default:
            return failure(PropertyList::UnsupportedValue,
                           QStringLiteral("The value at %1 has a type this system does not read.").arg(place.text()));
        }
    }
};

// --- Reading the XML form -------------------------------------------------------

class XmlReader
{
public:
    // Accepts a bare value as the root too. The plist element itself adds no level, so in both
    // cases the value is read at depth 0.
    Result<QVariant> readDocument(const XmlElement &root)
    {
        if (root.name() != QLatin1String("plist"))
            return read(root, 0);
        const QList<XmlElement> values = root.childElements();
        if (values.size() != 1 || !onlySpace(root.ownText()))
            return malformed(root, QStringLiteral("<plist> must hold exactly one value"));
        return read(values.first(), 0);
    }

private:
    // Chooses by element name. Dicts and arrays recurse one level deeper; every other kind is a
    // leaf and must not hold elements.
    Result<QVariant> read(const XmlElement &element, int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            return failure(PropertyList::LimitExceeded,
                           QStringLiteral("The property list is nested deeper than %1 levels.").arg(PropertyList::kMaxDepth));
        const QString name = element.name();
        if (name == QLatin1String("dict"))
            return readDict(element, depth);
        if (name == QLatin1String("array")) {
            QVariantList list;
            for (const XmlElement &child : element.childElements()) {
                Result<QVariant> item = read(child, depth + 1);
                if (!item)
                    return item;
                list.append(std::move(*item));
            }
            if (!onlySpaceOutsideChildren(element))
                return malformed(element, QStringLiteral("<array> holds text"));
            return QVariant(list);
        }
        if (element.hasChildElements())
            return malformed(element, QStringLiteral("<%1> holds elements").arg(name));
        const QString text = element.text();
        // A string keeps its spaces and line breaks, while integers, reals and dates are trimmed
        // before they are parsed.
        if (name == QLatin1String("string"))
            return QVariant(text);
        if (name == QLatin1String("integer"))
            return readInteger(element, text.trimmed());
        if (name == QLatin1String("real"))
            return readReal(element, text.trimmed());
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            if (!onlySpace(text))
                return malformed(element, QStringLiteral("<%1/> holds text").arg(name));
            return QVariant(name == QLatin1String("true"));
        }
        if (name == QLatin1String("date"))
            return readDate(element, text.trimmed());
        if (name == QLatin1String("data")) {
            // Base64 in XML is often wrapped and indented. The strict decoding below stops at any
            // character outside the alphabet, so the white space has to go first.
            QByteArray base64 = text.toLatin1();
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return malformed(element, QStringLiteral("<data> is not Base64"));
            return QVariant(*decoded);
        }
        return malformed(element, QStringLiteral("<%1> is not a property-list value").arg(name));
    }

    // Children alternate between key and value. The order of entries in the file isn't kept, since
    // QVariantMap sorts by key.
    Result<QVariant> readDict(const XmlElement &element, int depth)
    {
        const QList<XmlElement> children = element.childElements();
        if (!onlySpaceOutsideChildren(element))
            return malformed(element, QStringLiteral("<dict> holds text"));
        // An even number of children is what lets the loop read child i + 1 without checking it.
        if (children.size() % 2 != 0)
            return malformed(element, QStringLiteral("<dict> has a key without a value"));
        QVariantMap map;
        for (qsizetype i = 0; i < children.size(); i += 2) {
            const XmlElement &key = children.at(i);
            if (key.name() != QLatin1String("key") || key.hasChildElements())
                return malformed(key, QStringLiteral("<dict> expects <key> here, not <%1>").arg(key.name()));
            Result<QVariant> value = read(children.at(i + 1), depth + 1);
            if (!value)
                return value;
            // A repeated key keeps its last value, as in NodeReader.
            map.insert(key.text(), std::move(*value));
        }
        // A keyed archive's reference, written as a one-key dict in XML.
        if (map.size() == 1 && map.contains(QStringLiteral("CF$UID"))) {
            // Only a non-negative integer makes a reference: a value of 5 gives Uid{5}, while a
            // string or a negative number leaves an ordinary one-key dict. The two types tested
            // are those that readInteger can return.
            const QVariant uid = map.value(QStringLiteral("CF$UID"));
            if ((uid.typeId() == QMetaType::LongLong && uid.toLongLong() >= 0) || uid.typeId() == QMetaType::ULongLong)
                return QVariant::fromValue(PropertyList::Uid{uid.toULongLong()});
        }
        return QVariant(map);
    }

    // Tries the signed range first so that ordinary numbers come back as qint64, as they do from a
    // binary list. 9223372036854775807 is a qint64, 9223372036854775808 falls through to quint64,
    // and 18446744073709551616 fits neither and is refused.
    Result<QVariant> readInteger(const XmlElement &element, const QString &text)
    {
        static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
        // Restricts the text to decimal digits with an optional sign. The message quotes at most
        // 40 characters of what was found.
        if (!pattern.match(text).hasMatch())
            return malformed(element, QStringLiteral("<integer> holds \"%1\"").arg(text.left(40)));
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (ok)
            return QVariant(value);
        // A negative number that didn't fit above has no unsigned form either.
        if (!text.startsWith(QLatin1Char('-'))) {
            const quint64 big = text.toULongLong(&ok);
            if (ok)
                return QVariant(big);
        }
        return malformed(element, QStringLiteral("<integer> %1 is out of range").arg(text.left(40)));
    }

    Result<QVariant> readReal(const XmlElement &element, const QString &text)
    {
        // The names for values that aren't finite are matched first, in any letter case, because
        // the number pattern below admits digits only.
        const QString lower = text.toLower();
        if (lower == QLatin1String("nan"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (lower == QLatin1String("+infinity") || lower == QLatin1String("infinity") || lower == QLatin1String("inf")
            || lower == QLatin1String("+inf"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (lower == QLatin1String("-infinity") || lower == QLatin1String("-inf"))
            return QVariant(-std::numeric_limits<double>::infinity());
        static const QRegularExpression pattern(
            QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
        if (!pattern.match(text).hasMatch())
            return malformed(element, QStringLiteral("<real> holds \"%1\"").arg(text.left(40)));
        // Parsed in the C locale, so the decimal point is a dot whatever the user's settings. The
        // pattern has already matched the whole text, so the end pointer isn't needed. An exponent
        // too large for a double, as in 1e999, gives infinity.
        return QVariant(strtod_l(text.toLatin1().constData(), nullptr, CLocaleScope::cLocale()));
    }

    Result<QVariant> readDate(const XmlElement &element, const QString &text)
    {
        // Accepts UTC times ending in Z, with an optional fraction of up to nine digits.
        static const QRegularExpression pattern(QStringLiteral(
            "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(\\.[0-9]{1,9})?Z$"));
        const QRegularExpressionMatch match = pattern.match(text);
        if (match.hasMatch()) {
            const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
            const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
            // The pattern checks digits, not the calendar: 2024-02-30T00:00:00Z matches it but is
            // no valid date and ends as malformed.
            if (date.isValid() && time.isValid()) {
                QDateTime value(date, time, Qt::UTC);
                if (match.hasCaptured(7)) {
                    const double fraction = QStringView(match.captured(7)).toDouble();
                    // Added to the whole date so that rounding can carry: .25 adds 250 ms, and
                    // .9996 rounds to 1000 ms and moves on to the next second.
                    value = value.addMSecs(qint64(std::llround(fraction * 1000)));
                }
                return QVariant(value);
            }
        }
        return malformed(element, QStringLiteral("<date> holds \"%1\"").arg(text.left(40)));
    }

    static bool onlySpace(const QString &text) { return text.trimmed().isEmpty(); }

    static bool onlySpaceOutsideChildren(const XmlElement &element) { return onlySpace(element.ownText()); }

    static Error malformed(const XmlElement &element, const QString &what)
    {
        // The line is named only when the element knows it, that is, when its number is above 0.
        const QString where = element.lineNumber() > 0 ? QStringLiteral("line %1: ").arg(element.lineNumber()) : QString();
        return failure(PropertyList::Malformed, QStringLiteral("The property list is malformed: %1%2.").arg(where, what));
    }
};

// --- Writing -------------------------------------------------------------------

class NodeWriter
{
public:
    explicit NodeWriter(Format format) : m_format(format) {}

    // The node, or null with m_error set.
    plist_t write(const QVariant &value, const QString &place, int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            return fail(PropertyList::LimitExceeded, QStringLiteral("The value at %1 is nested deeper than %2 levels.")
                                                          .arg(place).arg(PropertyList::kMaxDepth));
        // Uid is a custom type whose id is given out at run time, so it can't be a case label and
        // is tested before the switch.
        if (value.metaType() == QMetaType::fromType<PropertyList::Uid>())
            return plist_new_uid(value.value<PropertyList::Uid>().value);
        switch (value.typeId()) {
        case QMetaType::Bool:
            return plist_new_bool(value.toBool() ? 1 : 0);
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Char:
            // A negative value goes in as its 64-bit pattern, -1 as all bits set.
            // integerIsNegative recovers the sign when the list is read back.
            return plist_new_uint(uint64_t(value.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            return unsignedNode(value.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return plist_new_real(value.toDouble());
        case QMetaType::QString:
            return stringNode(value.toString(), place);
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
        }
        case QMetaType::QDateTime:
            return dateNode(value.toDateTime(), place);
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            // Owns the unfinished array, so returning on a failed item frees what was built so
            // far.
            PlistPtr array(plist_new_array());
            const QVariantList list = value.toList();
            for (qsizetype i = 0; i < list.size(); ++i) {
                plist_t item = write(list.at(i), place + QStringLiteral("[%1]").arg(i), depth + 1);
                if (!item)
                    return nullptr;
                // The array takes the item over, and from here on it is freed with the array.
                plist_array_append_item(array.get(), item);
            }
            return array.release();
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            PlistPtr dict(plist_new_dict());
            // A hash is written in key order too, so equal values give equal files.
            QVariantMap map;
            // A hash is copied entry by entry into a map, whose iteration order is the sorted key
            // order.
            if (value.typeId() == QMetaType::QVariantMap) {
                map = value.toMap();
            } else {
                const QVariantHash hash = value.toHash();
                for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                    map.insert(it.key(), it.value());
            }
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                const QString itemPlace = place + QLatin1Char('.') + it.key();
                // Keys are handed to libplist as C strings just like text values, so they pass the
                // same check. It has recorded the error when it returns false.
                if (!checkText(it.key(), itemPlace))
                    return nullptr;
                plist_t item = write(it.value(), itemPlace, depth + 1);
                if (!item)
                    return nullptr;
                // The dict takes the item over, as an array does.
                plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), item);
            }
            return dict.release();
        }
        default:
            return fail(PropertyList::UnsupportedValue,
                        QStringLiteral("The value at %1 (%2) has no property-list form.")
                            .arg(place, QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "invalid")));
        }
    }

    // Meaningful after write has returned null; until a failure it is an empty Error.
    Error error() const { return m_error; }

private:
    plist_t unsignedNode(quint64 value)
    {
        // Up to INT64_MAX the signed and unsigned readings agree, so the plain constructor is
        // enough. Above it, as for 18446744073709551615, the flag is needed, or the number would
        // read back as -1.
        if (value <= quint64(std::numeric_limits<qint64>::max()))
            return plist_new_uint(value);
        // libplist 2.2 marks a value as unsigned above INT64_MAX only when it
        // reads one; make the node by reading it.
        const QByteArray xml = "<plist version=\"1.0\"><integer>" + QByteArray::number(value) + "</integer></plist>";
        plist_t node = nullptr;
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
        if (!node)
            return fail(PropertyList::WriteFailed, QStringLiteral("The integer %1 couldn\u2019t be written.").arg(value));
        return node;
    }

    plist_t stringNode(const QString &text, const QString &place)
    {
        if (!checkText(text, place))
            return nullptr;
        const QByteArray bytes = text.toUtf8();
        // The C string carries no length; checkText has made sure that no NUL ends it early.
        return plist_new_string(bytes.constData());
    }

    plist_t dateNode(const QDateTime &dateTime, const QString &place)
    {
        if (!dateTime.isValid())
            return fail(PropertyList::UnsupportedValue, QStringLiteral("The date at %1 is not valid.").arg(place));
        // Milliseconds from the 2001 epoch, negative for earlier dates.
        qint64 msecs = dateTime.toMSecsSinceEpoch() - kEpochOffsetSeconds * 1000;
        // For -1500 the remainder is -500, which the sum and second modulo turn into 500, so the
        // result is -2000. A plain division would round toward zero, to -1000.
        if (m_format == Format::Xml)
            msecs = msecs - (((msecs % 1000) + 1000) % 1000); // whole seconds, rounded down
        // Rounds down for negative values too, so that the remainder is never negative: -1500
        // gives -(2499 / 1000) = -2 seconds and a remainder of 500 ms, passed on as 500000
        // microseconds.
        const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
        const qint64 remainder = msecs - seconds * 1000; // 0..999
        // Both ends of the 32-bit range are refused as well, because NodeReader takes them for
        // clamped dates. What is left runs from December 1932 to January 2069.
        if (seconds <= std::numeric_limits<int32_t>::min() || seconds >= std::numeric_limits<int32_t>::max())
            return fail(PropertyList::UnsupportedValue,
                        QStringLiteral("The date at %1 (%2) is out of the range a property list can hold here.")
                            .arg(place, dateTime.toUTC().toString(Qt::ISODate)));
        return plist_new_date(int32_t(seconds), int32_t(remainder * 1000));
    }

    bool checkText(const QString &text, const QString &place)
    {
        // libplist takes C strings: a NUL would silently cut the text short.
        if (text.contains(QChar(0))) {
            fail(PropertyList::UnsupportedValue, QStringLiteral("The text at %1 holds a NUL character.").arg(place));
            return false;
        }
        // Binary lists have no such limit on characters. For XML, a change of length in xmlSafe's
        // result shows that the text holds something the form can't carry.
        if (m_format != Format::Xml || XmlTree::xmlSafe(text).size() == text.size())
            return true;
        fail(PropertyList::UnsupportedValue,
             QStringLiteral("The text at %1 holds characters an XML property list cannot hold.").arg(place));
        return false;
    }

    // Records the failure and returns null, so that callers can report and leave in one statement.
    // The first error is kept; the nulls passed up through the enclosing containers don't replace
    // it.
    plist_t fail(PropertyList::Code code, const QString &description)
    {
        if (!m_error)
            m_error = failure(code, description);
        return nullptr;
    }

    Format m_format;
    // Not cleared between calls, so a writer serves one value; toData makes a new one each time.
    Error m_error;
};

Result<QVariant> readXml(const QByteArray &data)
{
    XmlReadOptions options;
    options.maxBytes = PropertyList::kMaxBytes;
    options.maxDepth = PropertyList::kMaxDepth + 2; // <plist> and the value itself
    Result<XmlDocument> document = XmlDocument::fromData(data, options);
    if (!document) {
        const Error &cause = document.error();
        // A limit met by the XML parser stays a limit for the caller, and any other parse error
        // becomes Malformed. The parser's description and details are carried along.
        const PropertyList::Code code = cause.code() == XmlError::LimitExceeded ? PropertyList::LimitExceeded
                                                                                  : PropertyList::Malformed;
        return Error(PropertyList::kDomain, code,
                     QStringLiteral("The data is not a property list: %1").arg(cause.description()),
                     cause.information());
    }
    XmlReader reader;
    return reader.readDocument(document->rootElement());
}

Result<QVariant> readBinary(const QByteArray &data)
{
    PropertyList::Code code = PropertyList::Malformed;
    // Has to run before plist_from_bin, which trusts the structure that this check has walked. A
    // non-empty problem means that libplist isn't called at all.
    const QString problem = BinaryCheck(data).run(&code);
    if (!problem.isEmpty())
        return failure(code, problem);
    plist_t root = nullptr;
    {
        CLocaleScope cLocale;
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    }
    if (!root)
        return failure(PropertyList::Malformed, QStringLiteral("The binary property list is malformed or truncated."));
    // Frees the tree when this function returns; the values read from it are copies.
    PlistPtr owner(root);
    NodeReader reader;
    return reader.read(root, Place{}, 0);
}

} // namespace

// The size limit comes first, so that no parser sees oversized data. Whatever doesn't start with
// "bplist" is tried as XML. The format is reported before parsing, so it is set even when the
// content then proves malformed, but not when the data is empty or too large.
Result<QVariant> PropertyList::fromData(const QByteArray &data, Format *format)
{
    if (data.size() > kMaxBytes)
        return failure(LimitExceeded, QStringLiteral("The property list is larger than %1 bytes.").arg(kMaxBytes));
    if (data.isEmpty())
        return failure(Malformed, QStringLiteral("The property list is empty."));
    const bool binary = data.startsWith("bplist");
    if (format)
        *format = binary ? Format::Binary : Format::Xml;
    return binary ? readBinary(data) : readXml(data);
}

Result<QVariant> PropertyList::readFile(const QString &path, Format *format)
{
    QFile file(path);
    QString why;
    if (!RegularFile::open(&file, &why))
        return Error(kDomain, ReadFailed,
                     QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened: %2").arg(path, why),
                     {{QStringLiteral("Path"), path}});
    // Refuses a file known to be too large before reading it into memory.
    if (file.size() > kMaxBytes)
        return Error(kDomain, LimitExceeded,
                     QStringLiteral("The file \u201C%1\u201D is larger than %2 bytes.").arg(path).arg(kMaxBytes),
                     {{QStringLiteral("Path"), path}});
    // One byte more than the limit is asked for. If the file holds more than its size announced,
    // the data then exceeds kMaxBytes and fromData refuses it instead of parsing a cut-off list.
    const QByteArray data = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Error(kDomain, ReadFailed,
                     QStringLiteral("The file \u201C%1\u201D couldn\u2019t be read: %2.").arg(path, file.errorString()),
                     {{QStringLiteral("Path"), path}});
    Result<QVariant> value = fromData(data, format);
    if (!value) {
        // Keeps the code and details of the parse error and adds the path, so callers can still
        // tell a limit from malformed data.
        QVariantMap information = value.error().information();
        information.insert(QStringLiteral("Path"), path);
        return Error(kDomain, value.error().code(),
                     QStringLiteral("The file \u201C%1\u201D couldn\u2019t be read. %2").arg(path, value.error().description()),
                     information);
    }
    return value;
}

Result<QByteArray> PropertyList::toData(const QVariant &value, Format format)
{
    NodeWriter writer(format);
    // "root" starts the path in the writer's messages, as in root.items[3], matching what Place
    // gives when reading.
    PlistPtr root(writer.write(value, QStringLiteral("root"), 0));
    if (!root)
        return writer.error();
    char *bytes = nullptr;
    uint32_t length = 0;
    {
        // Held while libplist encodes, so that a user locale with a decimal comma has no say in
        // how numbers are written.
        CLocaleScope cLocale;
        if (format == Format::Xml)
            plist_to_xml(root.get(), &bytes, &length);
        else
            plist_to_bin(root.get(), &bytes, &length);
    }
    if (!bytes)
        return failure(WriteFailed, QStringLiteral("The property list couldn\u2019t be encoded."));
    // Copies the bytes, after which libplist's own buffer can be freed.
    QByteArray out(bytes, qsizetype(length));
    free(bytes);
    return out;
}

Error PropertyList::writeFile(const QString &path, const QVariant &value, Format format, bool atomically)
{
    // The value is encoded completely before the file is touched, so one that has no property-list
    // form leaves an existing file as it was.
    const Result<QByteArray> data = toData(value, format);
    if (!data) {
        QVariantMap information = data.error().information();
        information.insert(QStringLiteral("Path"), path);
        return Error(kDomain, data.error().code(),
                     QStringLiteral("The file \u201C%1\u201D couldn\u2019t be saved. %2").arg(path, data.error().description()),
                     information);
    }
    if (atomically) {
        QString message;
        if (!AtomicFile::write(path, *data, &message))
            return Error(kDomain, WriteFailed, message, {{QStringLiteral("Path"), path}});
        return {};
    }
    QFile file(path);
    // Written in place: opening already empties the old file. The count is compared to catch a
    // short write, and flush pushes out Qt's buffer so that a late write error is reported here
    // and not lost on closing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*data) != data->size() || !file.flush())
        return Error(kDomain, WriteFailed,
                     QStringLiteral("The file \u201C%1\u201D couldn\u2019t be saved: %2.").arg(path, file.errorString()),
                     {{QStringLiteral("Path"), path}});
    return {};
}

} // namespace platform

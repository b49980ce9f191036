#pragma once

#include <QString>

namespace platform {

// Plain text of an HTML fragment, as outside input (a web feed's summary):
// the text of its text nodes in document order, entities decoded, each run
// of white space collapsed to one space and the ends trimmed. Script and
// style contents are not text a reader sees and are left out.
//
// The HTML parser never touches the network and reports nothing; broken
// markup is repaired as far as it goes. Input above maxBytes of UTF-8 is
// cut there first. Text without markup comes back with its white space
// collapsed.
//
// Thread-safe: distinct calls may run on any threads at once.
QString plainTextFromHtml(const QString &html, qint64 maxBytes = 8ll * 1024 * 1024);

} // namespace platform

// The escapes of the status forms, one function per form. Texts come from the network (calls,
// software names, filters, hosts): each form must stay well-formed whatever bytes they hold.
// A text ends at its first NUL or at the end of the span.
#pragma once

#include <span>

#include "support/answer.h"

// HTML text and attribute values: & < > " ' as character references; other bytes as they are
// (the page is Latin-1, so every byte 0x80 to 0xff is a character).
void PutHtml(Answer& answer, std::span<const char> text);
// A JSON string with its quotes. The bytes are read as Latin-1: " and \ escaped, control bytes
// and bytes 0x7f to 0xff as \u00XX (so the document is plain ASCII and always valid).
void PutJsonString(Answer& answer, std::span<const char> text);
// A label value of the metrics text format (without its quotes): \ " and line feed escaped,
// other control bytes as '?', bytes 0x80 to 0xff read as Latin-1 and written as UTF-8.
void PutLabelValue(Answer& answer, std::span<const char> text);

#pragma once
// The JSON bodies of the service's ingest and content endpoints, and the payload preview's text of
// a usage batch. One writer serves all three, so the preview shows exactly what an upload sends.
//
// Keys come in the service's order whatever the records' field order; every key is written for
// every record (an absent value as null, an empty list as []); whole numbers in plain decimal;
// strings escape only the quotation mark, the reverse solidus and characters below U+0020 (as
// \b \t \n \f \r, else \u00xx), everything else goes out as its UTF-8 bytes. A text that is not
// valid UTF-8 (assistants' files can hold anything) is written with U+FFFD in place of each bad
// byte: the service would refuse invalid JSON for ever. The batch id is never written.
#include <cstddef>
#include <string>

#include "collector/outbox.hpp"

namespace vigil {

// Compact: no space, tab or line break anywhere. Never fails.
std::string write_ingest_body(const IngestBatch& batch);
std::string write_content_body(const ContentBatch& batch);
// One item of a content body, as it appears in the body's "items" (kept to send it again).
std::string write_content_item(const ContentBatchItem& item);

// What the consent screen shows of a usage batch: the same keys and values as the ingest body,
// indented by two spaces per level, one member or element a line, ": " after each key, empty lists
// as []; the lists sessions, usage_hourly, commits and pr_links cut to their first `rows` elements
// (tool_accounts whole).
std::string write_ingest_preview(const IngestBatch& batch, std::size_t rows);

}  // namespace vigil

#pragma once
// The JSON bodies the service's ingest and content endpoints take. Keys follow the record fields
// in order; absent optional values are written as null, never left out; the batch id is not sent.
#include <string>

#include "collector/outbox.hpp"

namespace vigil {

std::string ingest_batch_json(const IngestBatch& batch);
std::string content_batch_json(const ContentBatch& batch);

}  // namespace vigil

#pragma once
#include <cstdint>
#include <string>

#include "app/download/partial_journal.h"
#include "util/result.h"

// The text of the journal of partial files: one record a line, "intent <kind> <ns> - <path>"
// (about to be made), "made <kind> <device> <inode> <birth ns> <path>" (made, and which file it
// is) and "gone <path>" (cleared); a path's spaces, controls and "%" written "%XX", so that a path
// is one word. The kind is "c" (a command download's file) or "e" (an engine download's marker).
namespace vorn::download {

std::string intent_line(PartialKind kind, std::int64_t when_ns, const std::string& path);
std::string made_line(PartialKind kind, const PartialJournal::Identity& identity, const std::string& path);
std::string gone_line(const std::string& path);
// The lines that record `records` and nothing else.
std::string record_lines(const PartialJournal::Records& records);
// The records the lines leave, in order; an error, naming the line, for text that is not a journal's.
Result<PartialJournal::Records> parse_records(const std::string& text);

}

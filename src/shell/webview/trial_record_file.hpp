// The record of the last successful sandbox trial, kept in a file of the
// user's cache directory between starts (written with write_whole_file).
// A record is used at most once: the start that takes it removes it, and
// writes it again only once a new trial has succeeded. A start that ends
// before that leaves none, so the next start runs bwrap again before it
// turns the sandbox on.
#pragma once

#include <string>

namespace vantaglide::shell::webview {

// Whether the file at `path` holds exactly `expected`; removes the file
// either way. A link, or anything larger than a record, holds nothing.
bool take_trial_record(const std::string& path, const std::string& expected);

}  // namespace vantaglide::shell::webview

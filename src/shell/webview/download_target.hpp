// Where a download is written and how it becomes the user's file: a partial
// file of its own in the Downloads folder, moved to the first free name once
// complete. No file that exists is ever replaced, truncated or removed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantaglide::shell::webview {

// The Downloads folder: the one the user's directories name (`special`, as
// GLib reads it from user-dirs.dirs; may be null), else "Downloads" in the
// home folder. A name that is empty, relative, or the home folder itself
// counts as none: that is how an unset or disabled folder reads.
std::filesystem::path downloads_folder(const char* special, const std::filesystem::path& home);

// The same for this process's user.
std::filesystem::path downloads_folder();

// Suffix the engine adds to the destination for the file it writes into
// until the download is complete.
inline constexpr std::string_view kEngineWorkSuffix = ".wkdownload";

struct PartialFile {
  std::filesystem::path path;  // the destination handed to the engine
};

// Creates `folder` when missing, then a new empty file in it with a name
// no other file has (".<name>.XXXXXX.part", created exclusively), which the
// engine may then overwrite. Its work file gets a name derived from this
// one, and so no other file's either. (Reserving that name too would not
// do: the engine keeps a backup of a work file it finds in place.)
std::expected<PartialFile, std::string> create_partial_file(const std::filesystem::path& folder,
                                                            std::string_view name);

// Moves the complete partial file to `name` in `folder`, or to the first
// of "name (1)", "name (2)", ... that is free at that moment. The move never
// replaces a file, also one that appeared while the download ran. Returns
// the final path.
std::expected<std::filesystem::path, std::string> publish_partial_file(const PartialFile& partial,
                                                                       const std::filesystem::path& folder,
                                                                       std::string_view name);

// Removes the partial file and the engine's work file; only these two.
void discard_partial_file(const PartialFile& partial);

}  // namespace vantaglide::shell::webview

// Every failure of the update client is one kind of this table; the message
// is the text the update task prints after "updater: ".
#pragma once

#include <expected>
#include <string>

namespace vantaglide::update {

enum class ErrorKind {
  NoEndpoints,             // "Updater does not have any endpoints set."
  Io,                      // "<strerror> (os error N)" or an I/O text
  Manifest,                // the JSON / manifest reader's message
  ReleaseNotFound,         // "Could not fetch a valid release JSON from the remote"
  Url,                     // the URL parser's message
  Http,                    // "error sending request for url (...)" and friends
  PlatformNotFound,        // "the platform `{}` was not found in the response `platforms` object"
  NoFallbackPlatform,      // "None of the fallback platforms `{}` were found ..."
  Network,                 // "Download request failed with status: ..."
  Signature,               // minisign verification
  Base64,                  // decoding the key or signature text
  SignatureText,           // key or signature text that is not UTF-8
  TempDirNotOnSameMountPoint,
  AppImageNotInArchive,
  TempDir,                 // "failed to create temporary directory"
  PackageInstall,          // "Failed to install package"
  InvalidFormat,           // "invalid updater binary format"
  InsecureTransport,       // "The configured updater endpoint must use a secure protocol like `https`."
  Settings,                // the updater settings cannot be read (start-up only)
  ReleaseFacts,            // the signed version or kind does not fit this update
  PackageTooLarge,         // "the package ... does not fit in the available memory (N bytes)"
};

struct Error {
  ErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace vantaglide::update

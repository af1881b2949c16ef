/*
 * Keeps OpenPGP public keys in a gpg home folder of the tool's own and checks detached signatures
 * against them through GPGME. Each keyring operation first goes through Open, which makes the
 * folder, refuses it unless it belongs to this user alone, and restores gpg.conf; Import gets
 * there through List. The operation then works on a fresh Context, so apart from the one-time
 * engine check, calls share only what is on disk. Verify runs on IoLoop instead of GPGME's own
 * loop, and Classify turns each signature GPGME reports into a verdict with a reason for the user.
 */
#include "openpgp/keyring.h"

#include <fcntl.h>
#include <gpgme.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/private_file.h"

namespace openpgp {

namespace {

constexpr const char* kFolderName = "firmware-keys";
constexpr size_t kMaxConfigBytes = 4096;
// GPGME pumps data to gpg through a pipe, by default 4 KiB a turn; on a
// 78 MB image that costs more than gpg's hashing. The verification runs its
// own loop so the pipes to gpg can be widened to a turn's size
// (bench/firmware_trust_bench.cpp).
constexpr const char* kIoBufferBytes = "1048576";
// The same 1 MiB as kIoBufferBytes, so that one full turn fits in the pipe. It is also the usual
// Linux ceiling for a process without privileges; asking for more would be refused there and leave
// the pipe narrow.
constexpr int kPipeBytes = 1048576;
// The longest single wait in poll, not a limit on the verification: when it runs out, IoLoop::Run
// just goes round again.
constexpr int kPollMs = 1000;

// No agent (verification and public keys need none, and none is left
// running), no key server: an unknown key stays unknown. Every key here was
// put here by the user, so no web of trust is computed; the verdict never
// reads gpg's validity. ("always" would fail on an imported revocation,
// which needs a trust database.)
constexpr const char* kConfig =
    "# Written by the QUINTOR Maintenance Tool; rewritten when it differs.\n"
    "no-autostart\n"
    "trust-model direct\n"
    "no-auto-key-retrieve\n"
    "keyserver-options no-auto-key-retrieve\n";

// Reads errno, so it must be called before anything else that may change it.
std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string GpgmeText(gpgme_error_t error) {
  return gpgme_strerror(error);
}

// The engine is checked once per process and the result is kept, also a failure: a gpg installed
// later is seen only after a restart. gpgme_check_version has to come first because it initialises
// the library.
bool InitialiseGpgme(std::string& error) {
  static std::once_flag once;
  static gpgme_error_t engineError = 0;
  std::call_once(once, [] {
    gpgme_check_version(nullptr);
    engineError = gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP);
  });
  if (engineError == 0) return true;
  error = "the OpenPGP engine (gpg) is not usable: " + GpgmeText(engineError);
  return false;
}

// One GPGME context on the keyring's folder, released with its scope.
class Context {
 public:
  Context() = default;
  ~Context() {
    if (ctx_ != nullptr) gpgme_release(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Call once per object, since a second gpgme_new would overwrite ctx_ and leak the first
  // context. The home folder is set on this context only, so the user's own gpg keyring is not
  // touched. When a later step fails, the destructor still releases what gpgme_new made.
  bool Make(const std::string& home, std::string& error) {
    if (!InitialiseGpgme(error)) return false;
    gpgme_error_t made = gpgme_new(&ctx_);
    if (made == 0) made = gpgme_set_protocol(ctx_, GPGME_PROTOCOL_OpenPGP);
    if (made == 0)
      made = gpgme_ctx_set_engine_info(ctx_, GPGME_PROTOCOL_OpenPGP, nullptr, home.c_str());
    if (made != 0) {
      error = "cannot use the keyring " + home + ": " + GpgmeText(made);
      return false;
    }
    gpgme_set_offline(ctx_, 1);
    return true;
  }
  gpgme_ctx_t Get() const { return ctx_; }

 private:
  gpgme_ctx_t ctx_ = nullptr;
};

// Bytes handed to GPGME without a copy; they outlive the object.
class Data {
 public:
  Data() = default;
  ~Data() {
    if (data_ != nullptr) gpgme_data_release(data_);
  }
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // The last argument 0 tells GPGME not to copy, so the buffer behind bytes must stay unchanged
  // until the operation is over. Like Context::Make, it is meant for one call per object.
  bool Wrap(std::string_view bytes, std::string& error) {
    gpgme_error_t made = gpgme_data_new_from_mem(&data_, bytes.data(), bytes.size(), 0);
    if (made == 0) made = gpgme_data_set_flag(data_, "io-buffer-size", kIoBufferBytes);
    if (made == 0) return true;
    error = "cannot hand bytes to GPGME: " + GpgmeText(made);
    return false;
  }
  gpgme_data_t Get() const { return data_; }

 private:
  gpgme_data_t data_ = nullptr;
};

// Owns one key reference. Out hands GPGME the bare pointer to fill and releases nothing, so use a
// new Key for each result, as List does inside its loop.
class Key {
 public:
  ~Key() {
    if (key_ != nullptr) gpgme_key_unref(key_);
  }
  gpgme_key_t* Out() { return &key_; }
  gpgme_key_t Get() const { return key_; }

 private:
  gpgme_key_t key_ = nullptr;
};

// GPGME's operations driven by a poll loop of our own (GPGME's external
// event loop), which sees the pipes to gpg and can widen them.
class IoLoop {
 public:
  // GPGME keeps the pointer to this object for its callbacks, so the loop must stay in place while
  // the operation runs. Attach before the operation starts, or its pipes are not registered here.
  void Attach(gpgme_ctx_t ctx) {
    gpgme_io_cbs callbacks{&IoLoop::Add, this, &IoLoop::Remove, &IoLoop::Event, this};
    gpgme_set_io_cbs(ctx, &callbacks);
  }
  // Runs until the operation started on the context is done; its result.
  gpgme_error_t Run() {
    // done_ is set by Event and never reset, so one IoLoop serves one operation. The poll list is
    // rebuilt each round because callbacks add and remove handlers.
    while (!done_) {
      std::vector<pollfd> fds;
      std::vector<Handler*> handlers;
      for (const std::unique_ptr<Handler>& handler : handlers_) {
        if (!handler->active) continue;
        fds.push_back({handler->fd, static_cast<short>(handler->reading ? POLLIN : POLLOUT), 0});
        handlers.push_back(handler.get());
      }
      // With no pipe left and no done event, nothing could ever end the loop, so this counts as a
      // failure.
      if (fds.empty()) return gpgme_error(GPG_ERR_GENERAL);
      const int ready = poll(fds.data(), fds.size(), kPollMs);
      // An interrupted poll is no error: ready is then -1, the loop below is skipped and the next
      // round polls again.
      if (ready < 0 && errno != EINTR) return gpgme_error_from_syserror();
      for (size_t i = 0; ready > 0 && i < fds.size() && !done_; ++i) {
        // A handler may go, or others come, while another one runs.
        if (fds[i].revents == 0 || !handlers[i]->active) continue;
        handlers[i]->callback(handlers[i]->callbackData, handlers[i]->fd);
      }
    }
    return result_;
  }

 private:
  // Its address is the tag GPGME hands back to Remove. Handlers are held by unique_ptr so that
  // this address survives growth of the vector, and they are freed only with the loop.
  struct Handler {
    int fd;
    bool reading;
    gpgme_io_cb_t callback;
    void* callbackData;
    bool active = true;
  };

  static gpgme_error_t Add(void* data, int fd, int dir, gpgme_io_cb_t callback, void* callbackData,
                           void** tag) {
    auto* loop = static_cast<IoLoop*>(data);
    // dir 0: GPGME writes to gpg; best effort, a narrow pipe still works.
    if (dir == 0) (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    loop->handlers_.push_back(
        std::make_unique<Handler>(Handler{fd, dir != 0, callback, callbackData}));
    *tag = loop->handlers_.back().get();
    return 0;
  }
  // Only marks the handler. Run may still hold a pointer to it in the current round and checks
  // active before each callback; erasing it here would leave that pointer dangling.
  static void Remove(void* tag) { static_cast<Handler*>(tag)->active = false; }
  static void Event(void* data, gpgme_event_io_t type, void* typeData) {
    if (type != GPGME_EVENT_DONE) return;
    auto* loop = static_cast<IoLoop*>(data);
    loop->done_ = true;
    // The operation's own outcome arrives here, not through the callbacks' return values, which
    // Run does not look at.
    if (auto* done = static_cast<gpgme_io_event_done_data_t>(typeData)) loop->result_ = done->err;
  }

  std::vector<std::unique_ptr<Handler>> handlers_;
  bool done_ = false;
  gpgme_error_t result_ = 0;
};

// The first subkey in GPGME's list is the primary key, so fingerprint and expiry are the primary
// key's, and the user ID is the first one. Parts that are missing keep KeyInfo's defaults.
KeyInfo Describe(gpgme_key_t key) {
  KeyInfo info;
  if (key->subkeys != nullptr && key->subkeys->fpr != nullptr) {
    info.fingerprint = key->subkeys->fpr;
    info.expires = key->subkeys->expires;
  }
  if (key->uids != nullptr && key->uids->uid != nullptr) info.userId = key->uids->uid;
  info.expired = key->expired != 0;
  info.revoked = key->revoked != 0;
  return info;
}

// The 0 asks for the public key. A subkey's fingerprint finds the key too, so callers that need
// the primary key must compare, as Remove does.
bool FindKey(gpgme_ctx_t ctx, const std::string& fingerprint, Key& key) {
  return gpgme_get_key(ctx, fingerprint.c_str(), key.Out(), 0) == 0 && key.Get() != nullptr;
}

std::string Signer(const SignatureCheck& check) {
  std::string text = GroupedFingerprint(check.fingerprint);
  if (!check.userId.empty()) text = check.userId + " (" + text + ")";
  return text;
}

// One signature of the file, against the keyring.
SignatureCheck Classify(gpgme_ctx_t ctx, gpgme_signature_t signature) {
  SignatureCheck check;
  if (signature->fpr != nullptr) check.fingerprint = signature->fpr;
  Key key;
  if (!check.fingerprint.empty() && FindKey(ctx, check.fingerprint, key)) {
    const KeyInfo info = Describe(key.Get());
    // A signing subkey names itself; the user knows the primary key.
    check.fingerprint = info.fingerprint;
    check.userId = info.userId;
  }
  // The status picks the verdict first; the summary bits can then only make it stricter or more
  // exact. Statuses not listed here end as Failed at once, with GPGME's text as the reason.
  const gpgme_sigsum_t summary = static_cast<gpgme_sigsum_t>(signature->summary);
  switch (gpgme_err_code(signature->status)) {
    case GPG_ERR_NO_ERROR:
      check.verdict = Verdict::Good;
      break;
    case GPG_ERR_BAD_SIGNATURE:
      check.verdict = Verdict::BadSignature;
      break;
    case GPG_ERR_NO_PUBKEY:
      check.verdict = Verdict::UnknownKey;
      break;
    case GPG_ERR_KEY_EXPIRED:
      check.verdict = Verdict::ExpiredKey;
      break;
    case GPG_ERR_CERT_REVOKED:
      check.verdict = Verdict::RevokedKey;
      break;
    case GPG_ERR_SIG_EXPIRED:
      check.verdict = Verdict::ExpiredSignature;
      break;
    default:
      check.verdict = Verdict::Failed;
      check.reason = "the signature cannot be checked: " + GpgmeText(signature->status);
      return check;
  }
  // The summary may say more than the status of a signature that matched.
  if (check.verdict == Verdict::Good || check.verdict == Verdict::ExpiredKey) {
    // The order ranks the causes: a key both revoked and expired is reported as revoked, since
    // that is the graver news.
    if ((summary & GPGME_SIGSUM_KEY_REVOKED) != 0) {
      check.verdict = Verdict::RevokedKey;
    } else if ((summary & GPGME_SIGSUM_KEY_EXPIRED) != 0) {
      check.verdict = Verdict::ExpiredKey;
    } else if ((summary & GPGME_SIGSUM_SIG_EXPIRED) != 0) {
      check.verdict = Verdict::ExpiredSignature;
    }
  }
  // Checked last and only for a verdict still Good, so that an expired or revoked key keeps its
  // more precise reason.
  if (check.verdict == Verdict::Good && signature->wrong_key_usage != 0) {
    check.verdict = Verdict::Failed;
    check.reason = "made by a key that may not sign: " + Signer(check);
  }
  switch (check.verdict) {
    case Verdict::BadSignature:
      check.reason =
          "the signature does not match: the file is not what " + Signer(check) + " signed";
      break;
    case Verdict::UnknownKey:
      check.reason = "signed by a key that is not in the tool's keyring (" +
                     GroupedFingerprint(check.fingerprint) + ")";
      break;
    case Verdict::ExpiredKey:
      check.reason = "signed by an expired key: " + Signer(check);
      break;
    case Verdict::RevokedKey:
      check.reason = "signed by a revoked key: " + Signer(check);
      break;
    case Verdict::ExpiredSignature:
      check.reason = "the signature by " + Signer(check) + " has expired";
      break;
    default:
      break;
  }
  return check;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The folder holds the keys that decide what reaches the devices: this
// user's own, and nobody else's to read, write or enter.
bool CheckFolder(const std::string& folder, std::string& error) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. Owner and mode are then read
  // from this descriptor, so they describe the very folder that was opened.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOTDIR || errno == ELOOP ? "the keyring " + folder + " is no folder"
                                               : Reason("cannot open the keyring " + folder);
    return false;
  }
  struct stat info {};
  bool examined = fstat(fd, &info) == 0;
  close(fd);
  if (!examined) {
    error = Reason("cannot examine the keyring " + folder);
    return false;
  }
  if (info.st_uid != geteuid()) {
    error = "the keyring " + folder + " belongs to another user";
    return false;
  }
  // Tests the six group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is
  // refused.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    error = "the keyring " + folder + " has mode " + mode +
            ": group or others may use it; it must be 0700 (chmod 700 " + folder + ")";
    return false;
  }
  return true;
}

// The folder and any missing folder above it, each 0700 as the settings
// folder is made.
bool MakeFolders(const std::string& folder, std::string& error) {
  // Searching from 1 skips the leading slash. For "/a/b" the first part is "/a"; then find gives
  // npos, substr returns the whole "/a/b", and the loop ends after making it.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    // EEXIST is accepted for a file of that name as well; for the last part, CheckFolder finds
    // that out next.
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = Reason("cannot make the keyring " + folder);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

Keyring::Keyring(std::string folder) : folder_(std::move(folder)) {}

std::string Keyring::FolderBeside(const std::string& settingsPath) {
  std::string folder, name;
  platform::SplitPath(settingsPath, folder, name);
  return folder + "/" + kFolderName;
}

// Safe to repeat, and run before every operation: it writes only when gpg.conf is unreadable or
// differs from kConfig, so edits made by hand are replaced. Why a read failed does not matter, as
// the write follows and reports its own error.
bool Keyring::Open(std::string& error) {
  if (!MakeFolders(folder_, error) || !CheckFolder(folder_, error)) return false;
  const std::string config = folder_ + "/gpg.conf";
  std::string current;
  platform::ReadFileInfo info;
  std::string ignored;
  if (platform::ReadPrivateFile(config, kMaxConfigBytes, current, info, ignored) &&
      current == kConfig)
    return true;
  return platform::WriteFileAtomically(config, kConfig, true, error);
}

// Reports the keys gpg named without an error, including ones the keyring already had, plus those
// that became revoked between the two listings. It succeeds when at least one key qualifies;
// failures of other keys in the same data are then not reported.
bool Keyring::Import(std::string_view keyData, std::vector<KeyInfo>& imported, std::string& error) {
  imported.clear();
  // gpg names no key for a revocation it took in; the listings tell.
  std::vector<KeyInfo> before;
  if (!List(before, error)) return false;
  Context ctx;
  Data keys;
  if (!ctx.Make(folder_, error) || !keys.Wrap(keyData, error)) return false;
  if (gpgme_error_t failed = gpgme_op_import(ctx.Get(), keys.Get()); failed != 0) {
    error = "cannot import: " + GpgmeText(failed);
    return false;
  }
  gpgme_import_result_t result = gpgme_op_import_result(ctx.Get());
  if (result == nullptr || result->considered == 0) {
    error = "holds no OpenPGP public key";
    return false;
  }
  std::set<std::string> named;
  std::string firstFailure;
  for (gpgme_import_status_t status = result->imports; status != nullptr; status = status->next) {
    if (status->result != 0) {
      if (firstFailure.empty()) firstFailure = GpgmeText(status->result);
    } else if (status->fpr != nullptr) {
      named.insert(status->fpr);
    }
  }
  std::set<std::string> revokedBefore;
  for (const KeyInfo& key : before) {
    if (key.revoked) revokedBefore.insert(key.fingerprint);
  }
  std::vector<KeyInfo> after;
  if (!List(after, error)) return false;
  // Matching against the new listing yields full KeyInfo entries in keyring order and each key
  // once, even if gpg named it several times.
  for (const KeyInfo& key : after) {
    if (named.count(key.fingerprint) != 0 ||
        (key.revoked && revokedBefore.count(key.fingerprint) == 0))
      imported.push_back(key);
  }
  if (imported.empty()) {
    error = "no key was imported" + (firstFailure.empty() ? "" : ": " + firstFailure);
    return false;
  }
  return true;
}

// Also creates the keyring if it is missing, by way of Open. On false, keys may hold the part that
// was read before the failure.
bool Keyring::List(std::vector<KeyInfo>& keys, std::string& error) {
  keys.clear();
  Context ctx;
  if (!Open(error) || !ctx.Make(folder_, error)) return false;
  gpgme_error_t failed = gpgme_op_keylist_start(ctx.Get(), nullptr, 0);
  while (failed == 0) {
    Key key;
    failed = gpgme_op_keylist_next(ctx.Get(), key.Out());
    if (failed == 0) keys.push_back(Describe(key.Get()));
  }
  gpgme_op_keylist_end(ctx.Get());
  // End of file is how a complete listing ends; any other code, also one from the start call, is a
  // failure. gpgme_err_code strips the error source, which would spoil a direct comparison.
  if (gpgme_err_code(failed) == GPG_ERR_EOF) return true;
  error = "cannot list the keyring " + folder_ + ": " + GpgmeText(failed);
  return false;
}

bool Keyring::Remove(const std::string& fingerprint, KeyInfo& removed, std::string& error) {
  const std::string wanted = NormalFingerprint(fingerprint);
  if (wanted.empty()) {
    error =
        "'" + fingerprint + "' is no full fingerprint (40 hex digits, as 'qmt keys list' shows)";
    return false;
  }
  Context ctx;
  if (!Open(error) || !ctx.Make(folder_, error)) return false;
  Key key;
  // A subkey's fingerprint also finds its key; only the key's own counts.
  if (!FindKey(ctx.Get(), wanted, key) || Describe(key.Get()).fingerprint != wanted) {
    error = "the tool's keyring holds no key " + GroupedFingerprint(wanted);
    return false;
  }
  // Filled before the deletion, while the key can still be described, so it is set even when the
  // deletion then fails.
  removed = Describe(key.Get());
  // Force skips gpg's confirmation, which nobody could answer here. Without the flag for secret
  // keys, a key that has a secret part is not deleted.
  if (gpgme_error_t failed = gpgme_op_delete_ext(ctx.Get(), key.Get(), GPGME_DELETE_FORCE);
      failed != 0) {
    error = "cannot remove " + GroupedFingerprint(wanted) + ": " + GpgmeText(failed);
    return false;
  }
  return true;
}

// True means that a verdict was reached, not that it is good: the caller must read check.verdict.
// False means the check could not be carried out, with the cause in error.
bool Keyring::Verify(std::string_view signature, std::string_view data, SignatureCheck& check,
                     std::string& error) {
  check = SignatureCheck{};
  Context ctx;
  Data signatureData, signedData;
  if (!Open(error) || !ctx.Make(folder_, error) || !signatureData.Wrap(signature, error) ||
      !signedData.Wrap(data, error))
    return false;
  IoLoop loop;
  loop.Attach(ctx.Get());
  gpgme_error_t failed =
      gpgme_op_verify_start(ctx.Get(), signatureData.Get(), signedData.Get(), nullptr);
  if (failed == 0) failed = loop.Run();
  gpgme_verify_result_t result = failed == 0 ? gpgme_op_verify_result(ctx.Get()) : nullptr;
  // Data without any signature is a finding about the input, so it becomes a verdict rather than
  // an error.
  if (gpgme_err_code(failed) == GPG_ERR_NO_DATA ||
      (failed == 0 && (result == nullptr || result->signatures == nullptr))) {
    check.verdict = Verdict::NotASignature;
    check.reason = "holds no OpenPGP signature";
    return true;
  }
  if (failed != 0) {
    error = "cannot verify: " + GpgmeText(failed);
    return false;
  }
  bool first = true;
  for (gpgme_signature_t one = result->signatures; one != nullptr; one = one->next) {
    SignatureCheck next = Classify(ctx.Get(), one);
    // All signatures must be good. With Good, ExpiredKey, Good, the second replaces the first and
    // the loop stops there; if all are good, check keeps the first signer.
    if (first || next.verdict != Verdict::Good) check = next;
    first = false;
    if (check.verdict != Verdict::Good) break;
  }
  return true;
}

// For display: "ABCDEF" becomes "ABCD EF", and 40 digits become ten groups. NormalFingerprint
// undoes it.
std::string GroupedFingerprint(const std::string& fingerprint) {
  std::string grouped;
  for (size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0 && i % 4 == 0) grouped += ' ';
    grouped += fingerprint[i];
  }
  return grouped;
}

// Drops spaces and raises a to f to upper case, the form GPGME reports, because Remove compares
// the texts exactly. Any other character, such as the x of a 0x prefix, gives the empty string.
std::string NormalFingerprint(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == ' ') continue;
    if (!IsHex(c)) return std::string();
    hex += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  // Only full fingerprints of 40 or 64 digits pass; a 16-digit key ID is turned down because it
  // does not name one key for certain.
  return hex.size() == 40 || hex.size() == 64 ? hex : std::string();
}

}  // namespace openpgp

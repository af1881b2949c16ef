/*
 * Stores firmware campaigns, their devices and the devices' status texts in an SQLite file, and
 * links finished campaigns by SHA-256 so that Verify can notice a changed record or a gap. Open
 * comes first: it checks the file, brings the schema up to date and closes campaigns whose process
 * has died. A campaign then goes through BeginCampaign, RecordDevice as devices progress, and
 * EndCampaign, which rewrites the devices and seals the row with a sequence number and a hash.
 * Writers wrap their work in a Transaction, so a failure part way rolls back. Where no file exists
 * yet, the reading methods work on a null db_ as an empty history.
 */
#include "history/history_db.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/time_scale.h"

namespace history {

namespace {

// One prepared statement; every value goes in through Bind.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, and Step then answers SQLITE_ERROR. Callers can therefore
  // skip Ok and look at the result of Step or Run alone.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound. An empty
  // string is bound as '' and not as NULL, which the NOT NULL columns and the "?1 = ''" tests in
  // the queries rely on. Parameter indexes start at 1, while the columns read by Text and Int
  // start at 0.
  Statement& Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Runs a statement that returns no rows.
  bool Run() { return Step() == SQLITE_DONE; }
  // Needed before a statement that has been stepped is bound again, since SQLite refuses new
  // values on a statement that is still running or finished but not reset. Clearing the bindings
  // keeps a value of the previous round from slipping into the next.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // The text is fetched before its byte count because the fetch may convert the value, and the
  // count must describe the converted form. Using the count keeps embedded NUL bytes; a NULL
  // column reads as an empty string.
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    int bytes = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes))
                : std::string();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Call it directly after the failed step: sqlite3_errmsg describes the latest call on the
// connection, so another call in between could replace the message.
std::string DbError(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "no database");
}

// Runs all statements in sql, separated by semicolons, which the multi-table migration entries
// depend on. Result rows, such as the one journal_mode returns, are dropped. The message is
// allocated by SQLite and has to be released with sqlite3_free, which accepts null.
bool Exec(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

// A write transaction that rolls back unless committed. IMMEDIATE takes the
// write lock at the start, so two writers wait for each other through the
// busy time-out instead of failing on an upgrade.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  // Runs on each early return of a writer. Statements declared after the transaction are destroyed
  // before it, so they are finalised by the time ROLLBACK executes.
  ~Transaction() {
    if (open_) {
      std::string ignored;
      Exec(db_, "ROLLBACK", ignored);
    }
  }
  bool Begin(std::string& error) {
    open_ = Exec(db_, "BEGIN IMMEDIATE", error);
    return open_;
  }
  // When COMMIT fails, open_ stays true and the destructor still rolls back.
  bool Commit(std::string& error) {
    if (!Exec(db_, "COMMIT", error)) return false;
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Schema steps: entry n brings a file from version n to n + 1.
const char* const kMigrations[] = {
    "CREATE TABLE campaign ("
    " id INTEGER PRIMARY KEY,"
    " start_time TEXT NOT NULL, end_time TEXT NOT NULL DEFAULT '',"
    " operator TEXT NOT NULL, host TEXT NOT NULL,"
    " program TEXT NOT NULL, program_version TEXT NOT NULL,"
    " firmware_file TEXT NOT NULL, firmware_size INTEGER NOT NULL, firmware_sha256 TEXT NOT NULL,"
    " devices_at_once INTEGER NOT NULL, canary INTEGER NOT NULL, max_failures INTEGER NOT NULL,"
    " no_search INTEGER NOT NULL, retry_of INTEGER NOT NULL DEFAULT 0,"
    " ending TEXT NOT NULL, devices INTEGER NOT NULL DEFAULT 0,"
    " selected INTEGER NOT NULL DEFAULT 0, succeeded INTEGER NOT NULL DEFAULT 0,"
    " failed INTEGER NOT NULL DEFAULT 0, improper INTEGER NOT NULL DEFAULT 0,"
    " pid INTEGER NOT NULL DEFAULT 0,"
    " seq INTEGER UNIQUE, hash TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE device ("
    " campaign_id INTEGER NOT NULL REFERENCES campaign(id), position INTEGER NOT NULL,"
    " serial TEXT NOT NULL, host_name TEXT NOT NULL, hardware TEXT NOT NULL,"
    " address_before TEXT NOT NULL, address_after TEXT NOT NULL,"
    " release_before TEXT NOT NULL, release_after TEXT NOT NULL,"
    " measurement_before TEXT NOT NULL, measurement_after TEXT NOT NULL,"
    " end_state TEXT NOT NULL, start_time TEXT NOT NULL, end_time TEXT NOT NULL,"
    " PRIMARY KEY (campaign_id, position)) WITHOUT ROWID;"
    "CREATE TABLE status_text ("
    " campaign_id INTEGER NOT NULL, position INTEGER NOT NULL, ordinal INTEGER NOT NULL,"
    " time TEXT NOT NULL, cell TEXT NOT NULL, text TEXT NOT NULL,"
    " PRIMARY KEY (campaign_id, position, ordinal)) WITHOUT ROWID;",
    // One gateway across campaigns, and the listing by date.
    "CREATE INDEX device_serial ON device (serial, campaign_id);"
    "CREATE INDEX campaign_start ON campaign (start_time);",
};
// Ties the version number to the table: a new schema step needs both a new last entry and a higher
// kSchemaVersion. Entries already in use must stay as they are, since existing files have run them
// and will not run them again.
static_assert(std::size(kMigrations) == CHistory::kSchemaVersion);

// The order is a contract with ReadCampaign, which reads by position. There are 22 columns, and
// DeviceHistory counts on that number to find where the device columns begin. seq and pid are left
// out, so they are not part of a CampaignRecord read from here.
constexpr const char* kCampaignColumns =
    "id, start_time, end_time, operator, host, program, program_version, firmware_file,"
    " firmware_size, firmware_sha256, devices_at_once, canary, max_failures, no_search,"
    " retry_of, ending, devices, selected, succeeded, failed, improper, hash";

// Reads kCampaignColumns from column first onwards; a join that selects something ahead of them
// passes a higher start. Each line advances i, so a column added to the list must be read at the
// same place here.
CampaignRecord ReadCampaign(const Statement& row, int first = 0) {
  CampaignRecord c;
  int i = first;
  c.id = row.Int(i++);
  c.startTime = row.Text(i++);
  c.endTime = row.Text(i++);
  c.operatorName = row.Text(i++);
  c.hostName = row.Text(i++);
  c.program = row.Text(i++);
  c.programVersion = row.Text(i++);
  c.firmwareFile = row.Text(i++);
  c.firmwareSize = row.Int(i++);
  c.firmwareSha256 = row.Text(i++);
  c.devicesAtOnce = static_cast<int>(row.Int(i++));
  c.canary = static_cast<int>(row.Int(i++));
  c.maxFailures = static_cast<int>(row.Int(i++));
  c.noSearch = row.Int(i++) != 0;
  c.retryOf = row.Int(i++);
  c.ending = row.Text(i++);
  c.devices = row.Int(i++);
  c.selected = row.Int(i++);
  c.succeeded = row.Int(i++);
  c.failed = row.Int(i++);
  c.improper = row.Int(i++);
  c.hash = row.Text(i++);
  return c;
}

// Twelve columns in the order ReadDevice takes them. campaign_id and position are not among them;
// queries that need the position select it separately in front.
constexpr const char* kDeviceColumns =
    "serial, host_name, hardware, address_before, address_after, release_before, release_after,"
    " measurement_before, measurement_after, end_state, start_time, end_time";

// "a, b" as "p.a, p.b", for a join.
std::string Qualified(const std::string& columns, const std::string& prefix) {
  // Cuts at every comma, so it suits plain column names but not expressions with commas inside.
  // For "id, hash" and "c." the first round adds "c.id"; the second drops the leading blank and
  // adds ", c.hash". The last name has no comma after it, so the end of the string stands in and
  // start moves past the end.
  std::string out;
  size_t start = 0;
  while (start < columns.size()) {
    size_t comma = columns.find(',', start);
    if (comma == std::string::npos) comma = columns.size();
    std::string name = columns.substr(start, comma - start);
    name.erase(0, name.find_first_not_of(' '));
    out += (out.empty() ? "" : ", ") + prefix + name;
    start = comma + 1;
  }
  return out;
}

// The status texts are not filled in here; they live in their own table and the callers append
// them to d.texts.
DeviceRecord ReadDevice(const Statement& row, int first) {
  DeviceRecord d;
  int i = first;
  d.serialNumber = row.Text(i++);
  d.hostName = row.Text(i++);
  d.hardware = row.Text(i++);
  d.addressBefore = row.Text(i++);
  d.addressAfter = row.Text(i++);
  d.releaseBefore = row.Text(i++);
  d.releaseAfter = row.Text(i++);
  d.measurementBefore = row.Text(i++);
  d.measurementAfter = row.Text(i++);
  d.endState = row.Text(i++);
  d.startTime = row.Text(i++);
  d.endTime = row.Text(i++);
  return d;
}

// Formats the current time in UTC, so the result does not depend on the time zone of the machine.
std::string NowStamp(const char* format) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[64];
  strftime(text, sizeof(text), format, &parts);
  return text;
}

// The last byte is held back and the buffer zeroed, so the name is terminated even if gethostname
// cuts it short. A failure gives an empty name.
std::string OwnHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

// Signal 0 delivers nothing and just tests whether the process exists. ESRCH alone means gone; a
// refusal with EPERM means it runs under another user. Values of 0 or below are answered before
// the call because kill would take them as process groups, and 0 is what the pid column holds by
// default.
bool ProcessGone(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return true;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Makes each missing component with 0700; the last one, the tool's own,
// is narrowed to 0700 when it is wider.
bool MakePrivateFolder(const std::string& folder, std::string& error) {
  // The search starts at 1 so that a leading slash does not give an empty first part. "/a/b/c" is
  // made as "/a", "/a/b" and then the whole path, when find returns npos and substr takes
  // everything. EEXIST is accepted for each part; whether the last one really is a folder is
  // checked below.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make " + part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in place of the folder is refused even if it
  // points to one.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  // Checked before the mode, as a folder of another user is to be reported as such and not as a
  // failed chmod.
  if (info.st_uid != geteuid()) {
    error = folder + " belongs to another user";
    return false;
  }
  if ((info.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
    error = "cannot make " + folder + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

// OpenFile turns on extended result codes, which carry the primary code in the low byte.
// SQLITE_CORRUPT_INDEX, for instance, is 779, and 779 & 0xff is 11, SQLITE_CORRUPT. Without the
// mask such variants would not count as damage.
bool IsDamage(int code) {
  code &= 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Writes name=length:value and a newline, so "cell" with "OK" becomes "cell=2:OK". The length
// marks where the value ends, so a value that itself contains a newline or an equals sign cannot
// be read as the start of another field.
void Field(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += '=';
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '\n';
}

void Field(std::string& out, const char* name, int64_t value) {
  Field(out, name, std::to_string(value));
}

// Two lower-case digits per byte, high half first: 0x5A gives "5a", and a SHA-256 of 32 bytes
// gives 64 characters. Verify compares these texts directly, so the case matters.
std::string Hex(const unsigned char* bytes, unsigned size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

// The exact text that is hashed. Names, order and number formatting are part of the stored hashes:
// altering any of them makes Verify reject campaigns sealed before the change. The hash itself is
// left out, as it is computed from this text. Devices and their texts go in by vector order, so
// callers must supply them in stored order, as LoadDevices does.
std::string CanonicalContent(const CampaignRecord& c, const std::vector<DeviceRecord>& devices) {
  std::string out;
  Field(out, "id", c.id);
  Field(out, "start", c.startTime);
  Field(out, "end", c.endTime);
  Field(out, "operator", c.operatorName);
  Field(out, "host", c.hostName);
  Field(out, "program", c.program);
  Field(out, "version", c.programVersion);
  Field(out, "firmware", c.firmwareFile);
  Field(out, "size", c.firmwareSize);
  Field(out, "sha256", c.firmwareSha256);
  Field(out, "atOnce", c.devicesAtOnce);
  Field(out, "canary", c.canary);
  Field(out, "maxFailures", c.maxFailures);
  Field(out, "noSearch", c.noSearch ? 1 : 0);
  Field(out, "retryOf", c.retryOf);
  Field(out, "ending", c.ending);
  Field(out, "devices", c.devices);
  Field(out, "selected", c.selected);
  Field(out, "succeeded", c.succeeded);
  Field(out, "failed", c.failed);
  Field(out, "improper", c.improper);
  for (const DeviceRecord& d : devices) {
    Field(out, "device", d.serialNumber);
    Field(out, "hostName", d.hostName);
    Field(out, "hardware", d.hardware);
    Field(out, "addressBefore", d.addressBefore);
    Field(out, "addressAfter", d.addressAfter);
    Field(out, "releaseBefore", d.releaseBefore);
    Field(out, "releaseAfter", d.releaseAfter);
    Field(out, "measurementBefore", d.measurementBefore);
    Field(out, "measurementAfter", d.measurementAfter);
    Field(out, "endState", d.endState);
    Field(out, "startTime", d.startTime);
    Field(out, "endTime", d.endTime);
    for (const StatusText& t : d.texts) {
      Field(out, "time", t.time);
      Field(out, "cell", t.cell);
      Field(out, "text", t.text);
    }
  }
  return out;
}

// Digests the previous hash followed by the content, which makes each link depend on the one
// before it. With an empty previousHash, as for the first sealed campaign, the result is the plain
// SHA-256 of the content.
std::string ChainHash(const std::string& content, const std::string& previousHash) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, previousHash.data(), previousHash.size());
  EVP_DigestUpdate(context, content.data(), content.size());
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return Hex(digest, size);
}

// size is counted from the bytes actually hashed, not taken from the file's metadata, so the two
// results describe the same data. sha256 is set on success alone, whereas size may already have
// changed when a read fails.
bool FileSha256(const std::string& path, std::string& sha256, int64_t& size, std::string& error) {
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO without a writer; on a
  // regular file it has no effect.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  size = 0;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
    EVP_DigestUpdate(context, buffer, static_cast<size_t>(got));
    size += got;
  }
  // Saved at once because close and the digest calls may overwrite errno before the message is
  // built.
  const int readErrno = errno;
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestSize = 0;
  EVP_DigestFinal_ex(context, digest, &digestSize);
  EVP_MD_CTX_free(context);
  if (got < 0) {
    error = "cannot read " + path + ": " + std::strerror(readErrno);
    return false;
  }
  sha256 = Hex(digest, digestSize);
  return true;
}

CHistory::~CHistory() {
  Close();
}

std::string CHistory::DefaultFolder() {
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, so the history does not move with the working directory.
  // With HOME unset or empty the fallback is ".local/share" below the current directory.
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : ".") + "/.local/share";
  }
  return base + "/quintor-maintenance-tool";
}

// sqlite3_close_v2 accepts a connection that still has unfinalised statements and frees it when
// the last one goes. That matters when Prepare, with its own statement alive, calls MoveAside.
// Clearing db_ allows repeated calls.
void CHistory::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Opens or reopens the history. With create false and no file, it returns true and leaves db_
// null, which the listing methods treat as an empty history and the writing ones as an error. The
// order counts: the file must be opened before it can be checked and migrated, and interrupted
// campaigns can be sealed once the tables are there. A true result may come with a notice_ that a
// damaged file was replaced.
bool CHistory::Open(const std::string& folder, bool create, bool checkIntegrity, std::string& error,
                    int targetVersion) {
  Close();
  notice_.clear();
  folder_ = folder;
  path_ = folder + "/" + kFileName;
  if (create) {
    if (!MakePrivateFolder(folder, error)) return false;
  } else if (access(path_.c_str(), F_OK) != 0) {
    return true;  // nothing recorded yet
  }
  if (!OpenFile(create, error)) return false;
  if (!Prepare(checkIntegrity, targetVersion, error)) {
    Close();
    return false;
  }
  SealInterrupted();
  return true;
}

bool CHistory::OpenFile(bool create, std::string& error) {
  // Made here rather than by SQLite, so the mode does not depend on the umask.
  int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    error = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // Examined through the descriptor, so the answer concerns the file that was opened and not
  // whatever the name points to by then. A mode of 0644 has group and other bits (0644 & 077 is
  // 044) and is narrowed to 0600.
  struct stat info {};
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular && (info.st_mode & 077) != 0) fchmod(fd, 0600);
  // Closed before SQLite opens the file. Closing a descriptor drops the POSIX locks this process
  // holds on the file, which would include those of the new connection if it came later.
  close(fd);
  if (!regular) {
    error = path_ + " is not a regular file";
    return false;
  }
  // No SQLITE_OPEN_CREATE is given, as the file already exists by now; SQLite takes a file of zero
  // bytes as an empty database. NOMUTEX means the connection must not be used by two threads at
  // once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  // A failed open usually still hands back a connection carrying the message, so the error is read
  // first and Close releases it afterwards.
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    error = DbError(db_, "cannot open " + path_);
    Close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(platform::ScaledMs(kBusyTimeoutMs)));
  return true;
}

// Renames the damaged file with a UTC stamp and opens an empty one under the old name. The journal
// files move along because SQLite looks for them by the database's name and would otherwise find
// the old ones beside the new file. If the main rename fails, db_ stays null and nothing new is
// created.
bool CHistory::MoveAside(const std::string& why, std::string& error) {
  Close();
  const std::string aside = path_ + ".damaged-" + NowStamp("%Y%m%dT%H%M%SZ");
  if (rename(path_.c_str(), aside.c_str()) != 0) {
    error = "the history " + path_ + " is damaged (" + why +
            ") and cannot be moved aside: " + std::strerror(errno);
    return false;
  }
  // What the journal files held belongs to the damaged file.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path_ + suffix;
    if (access(from.c_str(), F_OK) == 0) rename(from.c_str(), (aside + suffix).c_str());
  }
  notice_ = "the history " + path_ + " was damaged (" + why + "); it was moved to " + aside +
            " and a new history was started";
  return OpenFile(true, error);
}

// An empty database has user_version 0, which means that no migration has run. A failed read gives
// -1.
int CHistory::SchemaVersion() {
  Statement version(db_, "PRAGMA user_version");
  return version.Step() == SQLITE_ROW ? static_cast<int>(version.Int(0)) : -1;
}

bool CHistory::Prepare(bool checkIntegrity, int targetVersion, std::string& error) {
  // The version is read before anything is written, so a newer file is
  // left exactly as it was.
  Statement version(db_, "SELECT * FROM pragma_user_version, sqlite_schema LIMIT 1");
  // Naming sqlite_schema in the query makes SQLite read the schema as well as the header. A new,
  // empty file has no schema rows and yields SQLITE_DONE, which is as good as a row here.
  int code = version.Step();
  // When the damage already stops the prepare, Step returns a plain SQLITE_ERROR, so the
  // connection's own error code is looked at too.
  if (IsDamage(code) || IsDamage(sqlite3_extended_errcode(db_))) {
    if (!MoveAside(sqlite3_errstr(code), error)) return false;
  } else if (code != SQLITE_ROW && code != SQLITE_DONE) {
    error = DbError(db_, "cannot read " + path_);
    return false;
  }
  const int found = SchemaVersion();
  if (found > kSchemaVersion) {
    error = "the history " + path_ + " was written by a newer version of this program (schema " +
            std::to_string(found) + ", this one knows " + std::to_string(kSchemaVersion) +
            "); it is left untouched";
    return false;
  }
  // A file at version 0 has no tables of ours to check. quick_check returns a single row "ok" when
  // it finds nothing; otherwise its first row goes into the reason.
  if (checkIntegrity && found > 0) {
    Statement check(db_, "PRAGMA quick_check");
    std::string result;
    int step = check.Step();
    if (step == SQLITE_ROW) result = check.Text(0);
    if (result != "ok") {
      std::string why = step == SQLITE_ROW ? "integrity check: " + result : sqlite3_errstr(step);
      if (!MoveAside(why, error)) return false;
    }
  }
  // WAL mode is stored in the file, but synchronous and foreign_keys hold for this connection and
  // must be set on each open. foreign_keys has no effect inside a transaction, so it comes before
  // Migrate begins one.
  if (!Exec(db_, "PRAGMA journal_mode=WAL", error) ||
      !Exec(db_, "PRAGMA synchronous=FULL", error) || !Exec(db_, "PRAGMA foreign_keys=ON", error)) {
    error = "cannot set up " + path_ + ": " + error;
    return false;
  }
  return Migrate(targetVersion, error);
}

// All missing steps and the new version number go into one transaction, so a failure leaves the
// file at its former version. From 0 to 2, entries 0 and 1 run and user_version becomes 2. The
// unlocked test at the top spares an up-to-date file the write lock.
bool CHistory::Migrate(int targetVersion, std::string& error) {
  if (SchemaVersion() >= targetVersion) return true;
  Transaction transaction(db_);
  if (!transaction.Begin(error)) {
    error = "cannot update " + path_ + ": " + error;
    return false;
  }
  // Read again under the lock: another program may have migrated meanwhile.
  int version = SchemaVersion();
  for (; version < targetVersion; ++version) {
    if (!Exec(db_, kMigrations[version], error)) {
      error = "cannot update " + path_ + " to schema " + std::to_string(version + 1) + ": " + error;
      return false;
    }
  }
  // A pragma takes no bound value; the number is the program's own.
  const std::string setVersion = "PRAGMA user_version=" + std::to_string(version);
  if (!Exec(db_, setVersion.c_str(), error) || !transaction.Commit(error)) {
    error = "cannot update " + path_ + ": " + error;
    return false;
  }
  return true;
}

// Finishes campaigns left running by a process that no longer exists. Only rows of this host are
// considered, because a pid says nothing about a process on another machine. Failures are not
// reported; a campaign that could not be sealed keeps its running state and is found again by the
// next Open.
void CHistory::SealInterrupted() {
  const std::string host = OwnHostName();
  std::vector<int64_t> gone;
  {
    // The block finalises this query before the write transactions start; the ids are collected
    // first so that rows are not changed while being listed.
    Statement running(db_, "SELECT id, pid FROM campaign WHERE ending = ?1 AND host = ?2");
    running.Bind(1, std::string(kEndingRunning)).Bind(2, host);
    while (running.Step() == SQLITE_ROW) {
      if (ProcessGone(running.Int(1))) gone.push_back(running.Int(0));
    }
  }
  for (int64_t id : gone) {
    std::string error;
    Transaction transaction(db_);
    if (!transaction.Begin(error)) return;
    // The end time becomes the latest one among the campaign's devices, or '' if it has none.
    // Testing the ending again guards against another program having closed the campaign since the
    // list was read.
    Statement mark(db_,
                   "UPDATE campaign SET ending = ?1, end_time = (SELECT COALESCE(MAX(end_time), '')"
                   " FROM device WHERE campaign_id = ?2) WHERE id = ?2 AND ending = ?3");
    mark.Bind(1, std::string(kEndingInterrupted)).Bind(2, id).Bind(3, std::string(kEndingRunning));
    Statement devices(db_,
                      "UPDATE device SET end_state = ?1 WHERE campaign_id = ?2 AND end_state = ''");
    devices.Bind(1, std::string(kDeviceInterrupted)).Bind(2, id);
    // sqlite3_changes has to be read straight after mark, since the device update would replace
    // the count; 0 means someone else was first. Seal comes last because it hashes the rows as
    // these updates leave them. On continue the transaction rolls back and the next campaign is
    // tried.
    if (!mark.Run() || sqlite3_changes(db_) == 0 || !devices.Run() || !Seal(id, error)) continue;
    transaction.Commit(error);
  }
}

// Writes one device row and all its texts, replacing what the same campaign and position held. The
// old texts are deleted first, so a list that became shorter leaves no remains. Must run inside
// the caller's transaction, or a failure between the statements would leave a device without its
// texts.
bool CHistory::WriteDevice(int64_t campaignId, size_t position, const DeviceRecord& d,
                           std::string& error) {
  const int64_t at = static_cast<int64_t>(position);
  Statement device(db_,
                   "INSERT OR REPLACE INTO device (campaign_id, position, serial, host_name,"
                   " hardware, address_before, address_after, release_before, release_after,"
                   " measurement_before, measurement_after, end_state, start_time, end_time)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  device.Bind(1, campaignId).Bind(2, at).Bind(3, d.serialNumber).Bind(4, d.hostName);
  device.Bind(5, d.hardware).Bind(6, d.addressBefore).Bind(7, d.addressAfter);
  device.Bind(8, d.releaseBefore).Bind(9, d.releaseAfter).Bind(10, d.measurementBefore);
  device.Bind(11, d.measurementAfter).Bind(12, d.endState).Bind(13, d.startTime);
  device.Bind(14, d.endTime);
  Statement clear(db_, "DELETE FROM status_text WHERE campaign_id = ?1 AND position = ?2");
  clear.Bind(1, campaignId).Bind(2, at);
  if (!device.Run() || !clear.Run()) {
    error = DbError(db_, "cannot record a device");
    return false;
  }
  Statement text(db_,
                 "INSERT INTO status_text (campaign_id, position, ordinal, time, cell, text)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (size_t i = 0; i < d.texts.size(); ++i) {
    text.Reset();
    text.Bind(1, campaignId).Bind(2, at).Bind(3, static_cast<int64_t>(i));
    text.Bind(4, d.texts[i].time).Bind(5, d.texts[i].cell).Bind(6, d.texts[i].text);
    if (!text.Run()) {
      error = DbError(db_, "cannot record a status text");
      return false;
    }
  }
  return true;
}

// Creates the campaign as running together with its initial devices, and fills in c.ending,
// c.devices and c.id; the id is what RecordDevice and EndCampaign need later. seq is not set and
// stays NULL, the mark of an unsealed campaign. c.hostName must match what OwnHostName returns, or
// SealInterrupted will not recognise the row after a crash.
bool CHistory::BeginCampaign(CampaignRecord& c, const std::vector<DeviceRecord>& devices,
                             std::string& error) {
  if (!db_) {
    error = "the history is not open";
    return false;
  }
  Transaction transaction(db_);
  if (!transaction.Begin(error)) return false;
  Statement insert(
      db_,
      "INSERT INTO campaign (start_time, operator, host, program, program_version,"
      " firmware_file, firmware_size, firmware_sha256, devices_at_once, canary,"
      " max_failures, no_search, retry_of, ending, devices, pid)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  c.ending = kEndingRunning;
  c.devices = static_cast<int64_t>(devices.size());
  insert.Bind(1, c.startTime).Bind(2, c.operatorName).Bind(3, c.hostName).Bind(4, c.program);
  insert.Bind(5, c.programVersion).Bind(6, c.firmwareFile).Bind(7, c.firmwareSize);
  insert.Bind(8, c.firmwareSha256).Bind(9, int64_t{c.devicesAtOnce}).Bind(10, int64_t{c.canary});
  insert.Bind(11, int64_t{c.maxFailures}).Bind(12, int64_t{c.noSearch ? 1 : 0});
  insert.Bind(13, c.retryOf).Bind(14, c.ending).Bind(15, c.devices);
  insert.Bind(16, static_cast<int64_t>(getpid()));
  if (!insert.Run()) {
    error = DbError(db_, "cannot record the campaign");
    return false;
  }
  c.id = sqlite3_last_insert_rowid(db_);
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!WriteDevice(c.id, i, devices[i], error)) return false;
  }
  return transaction.Commit(error);
}

// Commits on its own, so the progress of a device is on disk even if the program dies before
// EndCampaign.
bool CHistory::RecordDevice(int64_t campaignId, size_t position, const DeviceRecord& device,
                            std::string& error) {
  if (!db_) {
    error = "the history is not open";
    return false;
  }
  Transaction transaction(db_);
  if (!transaction.Begin(error) || !WriteDevice(campaignId, position, device, error)) return false;
  return transaction.Commit(error);
}

// Replaces the campaign's device list with the final one, stores the totals and seals it, all in
// one transaction. Just the end time, ending and counts are updated; the rest of the row remains
// as BeginCampaign wrote it. The device count comes from the vector, not from c.devices.
bool CHistory::EndCampaign(const CampaignRecord& c, const std::vector<DeviceRecord>& devices,
                           std::string& error) {
  if (!db_) {
    error = "the history is not open";
    return false;
  }
  Transaction transaction(db_);
  if (!transaction.Begin(error)) return false;
  Statement update(db_,
                   "UPDATE campaign SET end_time = ?1, ending = ?2, devices = ?3, selected = ?4,"
                   " succeeded = ?5, failed = ?6, improper = ?7 WHERE id = ?8 AND seq IS NULL");
  update.Bind(1, c.endTime).Bind(2, c.ending).Bind(3, static_cast<int64_t>(devices.size()));
  update.Bind(4, c.selected).Bind(5, c.succeeded).Bind(6, c.failed).Bind(7, c.improper);
  update.Bind(8, c.id);
  if (!update.Run()) {
    error = DbError(db_, "cannot record the end of the campaign");
    return false;
  }
  // No row matched: the id is unknown or the campaign already has a seq. A sealed row must not
  // change here, as its hash would no longer fit.
  if (sqlite3_changes(db_) == 0) {
    error = "campaign " + std::to_string(c.id) + " is no longer open in the history";
    return false;
  }
  // Removes rows beyond the final list. If the campaign began with 5 devices and ends with 3,
  // positions 3 and 4 go and 0 to 2 are rewritten below.
  Statement drop(db_, "DELETE FROM device WHERE campaign_id = ?1 AND position >= ?2");
  Statement dropTexts(db_, "DELETE FROM status_text WHERE campaign_id = ?1 AND position >= ?2");
  drop.Bind(1, c.id).Bind(2, static_cast<int64_t>(devices.size()));
  dropTexts.Bind(1, c.id).Bind(2, static_cast<int64_t>(devices.size()));
  if (!drop.Run() || !dropTexts.Run()) {
    error = DbError(db_, "cannot record the end of the campaign");
    return false;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!WriteDevice(c.id, i, devices[i], error)) return false;
  }
  if (!Seal(c.id, error)) return false;
  return transaction.Commit(error);
}

// Inside the caller's transaction: the next place in the chain and the hash.
bool CHistory::Seal(int64_t id, std::string& error) {
  // With a highest seq of 4 this campaign becomes 5 and is hashed over the hash of 4. With nothing
  // sealed, MAX gives NULL, no row matches, and the chain starts at 1 with an empty previous hash.
  // The caller's write lock keeps two programs from taking the same place.
  std::string previous;
  int64_t seq = 1;
  {
    Statement last(db_,
                   "SELECT seq, hash FROM campaign WHERE seq = (SELECT MAX(seq) FROM campaign)");
    if (last.Step() == SQLITE_ROW) {
      seq = last.Int(0) + 1;
      previous = last.Text(1);
    }
  }
  CampaignRecord campaign;
  std::vector<DeviceRecord> devices;
  // Read back from the database instead of taken from the caller, so the hash covers what was
  // stored, loaded by the same methods that Verify uses.
  if (!GetCampaign(id, campaign, error) || !LoadDevices(id, devices, error)) return false;
  const std::string hash = ChainHash(CanonicalContent(campaign, devices), previous);
  Statement seal(db_, "UPDATE campaign SET seq = ?1, hash = ?2 WHERE id = ?3");
  seal.Bind(1, seq).Bind(2, hash).Bind(3, id);
  if (!seal.Run()) {
    error = DbError(db_, "cannot seal the campaign");
    return false;
  }
  return true;
}

// Newest first, from since inclusive to until exclusive; an empty bound leaves that side open.
// Times are compared as text, so the bounds must be in the same sortable format as the stored
// start times.
bool CHistory::ListCampaigns(const TimeRange& range, std::vector<CampaignRecord>& out,
                             std::string& error) {
  out.clear();
  if (!db_) return true;
  const std::string sql = std::string("SELECT ") + kCampaignColumns +
                          " FROM campaign WHERE (?1 = '' OR start_time >= ?1)"
                          " AND (?2 = '' OR start_time < ?2) ORDER BY id DESC";
  Statement list(db_, sql.c_str());
  list.Bind(1, range.since).Bind(2, range.until);
  int code = SQLITE_DONE;
  while ((code = list.Step()) == SQLITE_ROW) out.push_back(ReadCampaign(list));
  if (code != SQLITE_DONE) {
    error = DbError(db_, "cannot read " + path_);
    return false;
  }
  return true;
}

// A closed history and an unknown id end in the same message; a read failure is reported
// separately. Because it fails on a null db_, it also serves as the guard for callers that go on
// to LoadDevices.
bool CHistory::GetCampaign(int64_t id, CampaignRecord& out, std::string& error) {
  if (db_) {
    const std::string sql =
        std::string("SELECT ") + kCampaignColumns + " FROM campaign WHERE id = ?1";
    Statement get(db_, sql.c_str());
    get.Bind(1, id);
    int code = get.Step();
    if (code == SQLITE_ROW) {
      out = ReadCampaign(get);
      return true;
    }
    if (code != SQLITE_DONE) {
      error = DbError(db_, "cannot read " + path_);
      return false;
    }
  }
  error = "no campaign " + std::to_string(id) + " in the history";
  return false;
}

// Needs an open database; its callers run GetCampaign first. Devices and texts are read by two
// queries, so a device without texts still appears and one with many is not repeated.
bool CHistory::LoadDevices(int64_t id, std::vector<DeviceRecord>& out, std::string& error) {
  out.clear();
  const std::string sql = std::string("SELECT position, ") + kDeviceColumns +
                          " FROM device WHERE campaign_id = ?1 ORDER BY position";
  Statement devices(db_, sql.c_str());
  devices.Bind(1, id);
  int code = SQLITE_DONE;
  while ((code = devices.Step()) == SQLITE_ROW) out.push_back(ReadDevice(devices, 1));
  if (code != SQLITE_DONE) {
    error = DbError(db_, "cannot read " + path_);
    return false;
  }
  Statement texts(db_,
                  "SELECT position, time, cell, text FROM status_text WHERE campaign_id = ?1"
                  " ORDER BY position, ordinal");
  texts.Bind(1, id);
  while ((code = texts.Step()) == SQLITE_ROW) {
    // The position serves as the index into out, which holds because campaigns are written with
    // positions 0, 1, 2 and so on, in vector order. A text whose position lies outside the loaded
    // devices is passed over.
    const int64_t position = texts.Int(0);
    if (position >= 0 && position < static_cast<int64_t>(out.size()))
      out[static_cast<size_t>(position)].texts.push_back(
          {texts.Text(1), texts.Text(2), texts.Text(3)});
  }
  if (code != SQLITE_DONE) {
    error = DbError(db_, "cannot read " + path_);
    return false;
  }
  return true;
}

bool CHistory::CampaignDevices(int64_t id, std::vector<DeviceRecord>& out, std::string& error) {
  CampaignRecord campaign;
  if (!GetCampaign(id, campaign, error)) return false;
  return LoadDevices(id, out, error);
}

// Finds one serial number across campaigns, newest campaign first, with the same time range rules
// as ListCampaigns applied to the campaign's start.
bool CHistory::DeviceHistory(const std::string& serial, const TimeRange& range,
                             std::vector<DeviceInCampaign>& out, std::string& error) {
  out.clear();
  if (!db_) return true;
  // Both tables have columns such as start_time and end_time, so every name needs its table prefix
  // in the join.
  const std::string sql =
      "SELECT d.position, " + Qualified(kCampaignColumns, "c.") + ", " +
      Qualified(kDeviceColumns, "d.") +
      " FROM device d JOIN campaign c ON c.id = d.campaign_id WHERE d.serial = ?1"
      " AND (?2 = '' OR c.start_time >= ?2) AND (?3 = '' OR c.start_time < ?3)"
      " ORDER BY d.campaign_id DESC, d.position";
  Statement rows(db_, sql.c_str());
  rows.Bind(1, serial).Bind(2, range.since).Bind(3, range.until);
  int code = SQLITE_DONE;
  std::vector<int64_t> positions;
  while ((code = rows.Step()) == SQLITE_ROW) {
    positions.push_back(rows.Int(0));
    // Column 0 is the position, 1 to 22 are the campaign and 23 to 34 the device. Adding a
    // campaign column shifts the device start, so 23 must change with kCampaignColumns.
    out.push_back({ReadCampaign(rows, 1), ReadDevice(rows, 23)});
  }
  if (code != SQLITE_DONE) {
    error = DbError(db_, "cannot read " + path_);
    return false;
  }
  Statement texts(db_,
                  "SELECT time, cell, text FROM status_text WHERE campaign_id = ?1"
                  " AND position = ?2 ORDER BY ordinal");
  for (size_t i = 0; i < out.size(); ++i) {
    // One prepared statement serves all devices and is reset before each new pair of values.
    // positions runs parallel to out, as DeviceRecord has no place for it in this query.
    texts.Reset();
    texts.Bind(1, out[i].campaign.id).Bind(2, positions[i]);
    while (texts.Step() == SQLITE_ROW)
      out[i].device.texts.push_back({texts.Text(0), texts.Text(1), texts.Text(2)});
  }
  return true;
}

// Recomputes the chain from the start. The return value tells whether the check could be carried
// out, and a broken chain still returns true with intact set to false. It stops at the first bad
// campaign, which is included in checked, because every later hash builds on that one.
bool CHistory::Verify(VerifyOutcome& outcome, std::string& error) {
  outcome = VerifyOutcome();
  if (!db_) return true;
  std::vector<std::pair<int64_t, int64_t>> chain;  // seq, id
  {
    Statement sealed(db_, "SELECT seq, id FROM campaign WHERE seq IS NOT NULL ORDER BY seq");
    while (sealed.Step() == SQLITE_ROW) chain.push_back({sealed.Int(0), sealed.Int(1)});
    Statement open(db_, "SELECT COUNT(*) FROM campaign WHERE seq IS NULL");
    if (open.Step() == SQLITE_ROW) outcome.unsealed = open.Int(0);
  }
  std::string previous;
  for (size_t i = 0; i < chain.size(); ++i) {
    const auto [seq, id] = chain[i];
    CampaignRecord campaign;
    std::vector<DeviceRecord> devices;
    if (!GetCampaign(id, campaign, error) || !LoadDevices(id, devices, error)) return false;
    ++outcome.checked;
    std::string why;
    // Sealed campaigns are numbered from 1 without gaps, so the entry at index i must have seq i +
    // 1. With 1, 2 and 4 stored, index 2 expects 3, finds 4, and the campaign numbered 4 is
    // reported.
    if (seq != static_cast<int64_t>(i) + 1) {
      why = "the chain has a gap before it (a campaign was removed)";
    } else if (ChainHash(CanonicalContent(campaign, devices), previous) != campaign.hash) {
      why = "its record does not match its hash";
    }
    if (!why.empty()) {
      outcome.intact = false;
      outcome.firstBad = id;
      outcome.reason = why;
      return true;
    }
    // The stored hash has just been shown to equal the computed one, so it can stand as the
    // previous link for the next round.
    previous = campaign.hash;
  }
  return true;
}

}  // namespace history

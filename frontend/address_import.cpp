/*
 * Turns a text file of IPv4 addresses into probed device records. The worker thread first reads
 * the whole file and sorts out the invalid, refused and already listed lines, then tests the rest
 * against the local subnets in one go and keeps the survivors in an ordered pending set. After
 * that it probes one address per step and posts to the dialog. Counts and line notes are written
 * without a lock, so they may be read only once the worker has ended; the pending set has its own
 * lock. Summary and table rows exist only for a run that reached its end.
 */
#include "frontend/address_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "discovery/device_address.h"
#include "discovery/known_devices.h"
#include "frontend/device_table.h"
#include "frontend/manual_add.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "update/fw_updater.h"

namespace {

// fgets with a buffer of 22: at most 21 characters form one line.
constexpr int kLineBufferSize = 22;
constexpr size_t kShortestLine = 7;
// Spent waiting on the cancel event before each step, so a cancel cuts the pause short.
constexpr uint32_t kStepWaitMs = 1000;
constexpr uint32_t kStopSleepMs = 100;

}  // namespace

std::string ImportSummaryText(const ImportCounts& counts) {
  char text[512];
  std::snprintf(text, sizeof(text),
                "IP Addresses Import:\n %s\t%d\n %s\t%d\n %s\t%d\n %s\t%d\n %s\t%d ",
                "        -Imported: ", static_cast<int>(counts.ImportedCount),
                "   -Not supported: ", static_cast<int>(counts.NotSupportedCount),
                "-Already existing: ", static_cast<int>(counts.AlreadyExistingCount),
                "   -Not reachable: ", static_cast<int>(counts.NotReachableCount),
                "         -Invalid: ", static_cast<int>(counts.InvalidCount));
  return text;
}

std::string FormatImportLineNote(const ImportLineNote& note,
                                 const std::function<std::string(const std::string&)>& escape) {
  // The wording for an empty line does not pass through escape; without an escape function the
  // text appears as it was read.
  std::string text = note.text.empty() ? "(empty line)" : (escape ? escape(note.text) : note.text);
  return "Line " + std::to_string(note.line) + ": " + text + ": " + note.reason;
}

bool ReadTextLine(FILE* file, char* buffer, int size) {
  int length = 0;
  // With size 22 a piece ends after 21 characters. A line of exactly 21 characters therefore
  // leaves its line feed behind, which the next call returns as a piece of its own.
  while (length < size - 1) {
    int c = std::fgetc(file);
    if (c == EOF) break;
    if (c == '\r') {
      // One character of lookahead decides: CR LF becomes a single LF, while any other character
      // is pushed back for the next round and the lone CR stays in the line.
      int next = std::fgetc(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file);
      }
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  return length > 0;
}

// The returned functions capture the bare pointer, so knownDevices must outlive the checks; null
// means that no address counts as listed.
ImportChecks DefaultImportChecks(IKnownDevices* knownDevices) {
  ImportChecks checks;
  checks.parse = [](const char* text) { return CUnicastIPChecker::ParseIPText(text); };
  checks.isKnown = [knownDevices](uint32_t address) {
    return knownDevices && knownDevices->IsKnownDevice(address);
  };
  checks.areLocal = [](const uint32_t* addresses, size_t count, bool* local) {
    return CUnicastIPChecker::AreOnLocalSubnet(addresses, count, local);
  };
  checks.probe = [knownDevices](uint32_t address, DeviceStateRecord& record) {
    // A checker keeps the address and the record pointer of its current check in members, so each
    // probe gets a fresh one.
    CUnicastIPChecker checker(knownDevices);
    return checker.CheckIP(address, record);
  };
  checks.addressRule = [] {
    // Read once when the rule is made. The returned function shares ownership, so the view lives
    // as long as the rule does.
    auto networks = std::make_shared<CLocalNetworks>();
    (void)networks->Read();  // an unread view admits no address, and says so
    return std::function<const char*(uint32_t)>(
        [networks](uint32_t address) { return AddressRuleReason(address, *networks); });
  };
  return checks;
}

CAddressImport::CAddressImport(ImportChecks checks) : checks_(std::move(checks)) {}

// The worker uses this object's members, so it must be joined before they go. After
// StopImportWorker nothing is attached and there is nothing to wait for.
CAddressImport::~CAddressImport() {
  if (!workerAttached_) return;
  cancelEvent_.Set();
  worker_.Join();
}

// Call it only while no worker runs, since the worker changes the counts and notes without a lock.
void CAddressImport::SetImportFile(const std::string& path) {
  path_ = path;
  counts_ = ImportCounts{};
  notes_.clear();
  pendingSources_.clear();
}

void CAddressImport::Note(uint32_t line, const std::string& text, const std::string& reason) {
  notes_.push_back({line, text, reason});
}

// Finds the line that first brought the address; an address without a recorded line gets no note.
void CAddressImport::NoteAddress(uint32_t address, const std::string& reason) {
  auto source = pendingSources_.find(address);
  if (source == pendingSources_.end()) return;
  Note(source->second.line, source->second.text, reason);
}

std::vector<ImportLineNote> CAddressImport::LineNotes() const {
  // Sorts a copy and leaves the recorded order alone. The sort is stable because the pieces of one
  // overlong line share a number and must keep their order.
  std::vector<ImportLineNote> notes = notes_;
  // Probes run in address order; the user reads the file in line order.
  std::stable_sort(
      notes.begin(), notes.end(),
      [](const ImportLineNote& a, const ImportLineNote& b) { return a.line < b.line; });
  return notes;
}

namespace {

// The address file, refused unless it is a regular file: a FIFO would hold
// the worker before it could look at a cancel.
FILE* OpenAddressFile(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO return at once, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  int flags = fcntl(fd, F_GETFL);
  // Tests the open descriptor, not the path, so the file examined is the one that is read.
  // Blocking mode is restored for the ordinary reads that follow.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose closes both; on failure it must still be
  // closed here.
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

int CAddressImport::ReadAddressFile() {
  FILE* file = OpenAddressFile(path_);
  if (!file) return -1;
  std::vector<uint32_t> candidates;
  bool read = ReadLines(file, candidates);
  std::fclose(file);
  // Leaves before the subnet test, so a cancelled reading makes no address pending.
  if (!read) return kReadCancelled;
  AddLocal(candidates);
  ScopedLock guard(pendingLock_);
  if (pending_.empty()) return -3;
  // Integer division: 30 addresses give steps of 3, while 250 would give 0 and are raised to 1.
  uint32_t step = 100 / static_cast<uint32_t>(pending_.size());
  progressStep_ = step < 1 ? 1 : step;
  return 0;
}

bool CAddressImport::ReadLines(FILE* file, std::vector<uint32_t>& candidates) {
  std::function<const char*(uint32_t)> rule;
  if (checks_.addressRule) rule = checks_.addressRule();
  char line[kLineBufferSize];
  uint32_t lineNumber = 1;
  bool lineEnded = false;
  while (ReadTextLine(file, line, sizeof(line))) {
    // A long file must not hold a cancel until its end.
    if (cancelEvent_.IsSet()) return false;
    // Advances only after a piece that ended in a line feed. A line of 30 characters arrives as 21
    // and then 9 plus the line feed, and both carry the same number.
    if (lineEnded) ++lineNumber;
    size_t length = std::strlen(line);
    lineEnded = length > 0 && line[length - 1] == '\n';
    std::string shown(line, lineEnded ? length - 1 : length);
    if (length < kShortestLine) {
      ++counts_.InvalidCount;
      Note(lineNumber, shown, "invalid address");
      continue;
    }
    // Drops the line end; a last byte of 0x80 or above goes as well.
    if (static_cast<signed char>(line[length - 1]) < 16) line[length - 1] = '\0';
    uint32_t address = checks_.parse(line);
    if (address == CUnicastIPChecker::kInvalidAddress) {
      ++counts_.InvalidCount;
      Note(lineNumber, shown, "invalid address");
      continue;
    }
    // Counted as invalid, as the manual add refuses it.
    if (const char* reason = rule ? rule(address) : nullptr) {
      ++counts_.InvalidCount;
      Note(lineNumber, shown, std::string("refused: ") + reason);
      continue;
    }
    // A listed address costs neither a subnet test nor a probe. Each line is counted, so two lines
    // naming it add 2.
    if (checks_.isKnown(address)) {
      ++counts_.AlreadyExistingCount;
      Note(lineNumber, shown, "already in the list");
      continue;
    }
    // Both lists grow together, as AddLocal pairs address and source line by index.
    candidates.push_back(address);
    candidateSources_.push_back({lineNumber, shown});
  }
  return true;
}

void CAddressImport::AddLocal(const std::vector<uint32_t>& candidates) {
  // One reading of the adapter list for the whole file, not one per line.
  std::unique_ptr<bool[]> local(new bool[candidates.size() + 1]());
  // The result need not be looked at: when the adapters cannot be read every answer is false, and
  // all candidates count as not reachable.
  checks_.areLocal(candidates.data(), candidates.size(), local.get());
  ScopedLock guard(pendingLock_);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Source& source = candidateSources_[i];
    if (!local[i]) {
      ++counts_.NotReachableCount;
      Note(source.line, source.text, "not reachable: outside every local subnet");
      continue;
    }
    // A repeated address is probed and counted once.
    if (!pending_.insert(candidates[i]).second) {
      Note(source.line, source.text,
           "duplicate of line " + std::to_string(pendingSources_[candidates[i]].line));
      continue;
    }
    pendingSources_[candidates[i]] = source;
  }
  candidateSources_.clear();
}

// The address stays in the set; TakeNextPending removes it after its probe.
bool CAddressImport::TakeFirstPending(uint32_t& address) {
  ScopedLock guard(pendingLock_);
  if (pending_.empty()) return false;
  address = *pending_.begin();
  return true;
}

// The finished address comes by value, so the caller may pass the same variable as output. The set
// is ordered, so its first element is the lowest address left; when none is left the output keeps
// its value.
bool CAddressImport::TakeNextPending(uint32_t after, uint32_t& address) {
  ScopedLock guard(pendingLock_);
  pending_.erase(after);
  if (pending_.empty()) return false;
  address = *pending_.begin();
  return true;
}

// Each outcome raises exactly one counter, and everything but an import leaves a note on the
// source line.
void CAddressImport::Probe(uint32_t address) {
  DeviceStateRecord record{};
  switch (checks_.probe(address, record)) {
    case IPCheckResult::Ok:
      if (results_.Insert(address, record)) {
        ++counts_.ImportedCount;
      } else {
        ++counts_.AlreadyExistingCount;
        NoteAddress(address, "already in the list");
      }
      break;
    // CheckIP does not give this result, but a probe function supplied by the caller may.
    case IPCheckResult::InvalidAddress:
      ++counts_.InvalidCount;
      NoteAddress(address, "invalid address");
      break;
    // The default probe asks the list again, so an address listed since the file was read ends
    // here.
    case IPCheckResult::AlreadyListed:
      ++counts_.AlreadyExistingCount;
      NoteAddress(address, "already in the list");
      break;
    case IPCheckResult::NoResponse:
      ++counts_.NotReachableCount;
      NoteAddress(address, "no answer");
      break;
    case IPCheckResult::NotSupported:
      ++counts_.NotSupportedCount;
      NoteAddress(address,
                  "not supported (hardware type " + std::to_string(record.HardwareType) + ")");
      break;
  }
}

// An ended worker still counts as attached until StopImportWorker has joined it, so a second start
// before that is refused. The event is reset because an earlier stop leaves it set.
bool CAddressImport::StartWorker(CWindowLink* dialog) {
  if (workerAttached_) return false;
  dialog_ = dialog;
  cancelEvent_.Reset();
  workerAttached_ = worker_.Start([this] { ImportWorker(); });
  return workerAttached_;
}

void CAddressImport::ImportWorker() {
  completed_ = false;
  bool reading = true;
  uint32_t current = 0;
  while (true) {
    // Both the pace and the cancel point: anything but a timeout ends the worker with completed_
    // still false and no close message.
    if (cancelEvent_.Wait(kStepWaitMs) != WaitResult::TimedOut) return;
    if (reading) {
      int read = ReadAddressFile();
      if (read == kReadCancelled) return;
      // An unreadable file or one without a pending address also counts as completed, so the
      // summary can still tell of its invalid lines.
      if (read < 0 || !TakeFirstPending(current)) break;
      reading = false;
      continue;
    }
    Probe(current);
    if (dialog_) dialog_->Post(WM_APP_IMPORT_STEP, PostedRecord());
    if (!TakeNextPending(current, current)) break;
  }
  // Set before the post, so that whoever handles the close message already finds the import
  // completed.
  completed_ = true;
  if (dialog_) dialog_->Post(WM_APP_CLOSE, PostedRecord());
}

void CAddressImport::StopImportWorker(const std::function<void()>& dispatchWaiting) {
  // The close message can arrive while an earlier call dispatches: that
  // nested call has nothing left to do.
  if (!workerAttached_ || stopping_) return;
  stopping_ = true;
  cancelEvent_.Set();
  platform::SleepMs(kStopSleepMs);
  // Runs before the join, so messages the worker has already posted are handed out while this
  // object still has it attached.
  if (dispatchWaiting) dispatchWaiting();
  worker_.Join();
  workerAttached_ = false;
  stopping_ = false;
}

// A step that would pass 100 is dropped, not cut: from 5 with step 33 the bar goes to 38 and 71,
// and stays there because 104 is too much.
int CAddressImport::NextProgress(int position, uint32_t step) {
  int next = position + static_cast<int>(step);
  return next > 100 ? position : next;
}

bool CAddressImport::GetImportResult(uint32_t position, uint32_t& address,
                                     DeviceStateRecord& record) {
  return results_.At(position, address, record);
}

std::string CAddressImport::SummaryText() const {
  if (!completed_) return std::string();
  return ImportSummaryText(counts_);
}

void CAddressImport::AppendResults(CDeviceTable& table, CFWUpdater& updater) {
  if (!completed_) return;
  uint32_t key = kRowKeyNotSet;
  uint32_t count = results_.Count();
  for (uint32_t position = 0; position < count; ++position) {
    uint32_t address = 0;
    DeviceStateRecord record{};
    // A position that yields no record adds no row.
    if (results_.At(position, address, record)) {
      table.AddDeviceRow(updater, key, address, record, true);
    }
  }
}

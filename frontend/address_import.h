#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/device_state_map.h"
#include "discovery/unicast_ip_checker.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/thread.h"

class CDeviceTable;
class CFWUpdater;
class CWindowLink;
class IKnownDevices;

struct ImportCounts {
  uint32_t InvalidCount = 0;
  uint32_t NotReachableCount = 0;
  uint32_t AlreadyExistingCount = 0;
  uint32_t NotSupportedCount = 0;
  uint32_t ImportedCount = 0;
};

// A line of the address file that gave no row: its number (from 1; a line
// longer than one piece gives each piece its number), its text and why.
struct ImportLineNote {
  uint32_t line = 0;
  std::string text;
  std::string reason;
};
// "Line 3: 10.0.0.300: invalid address", the text escaped by the caller's
// rule for where it is shown.
std::string FormatImportLineNote(const ImportLineNote& note,
                                 const std::function<std::string(const std::string&)>& escape);

// The summary box text of an import with these counts.
std::string ImportSummaryText(const ImportCounts& counts);

// Reads at most size-1 characters up to and including a line feed, as fgets
// does on a file opened in Windows text mode: CR LF arrives as LF. False at
// the end of the file with nothing read.
bool ReadTextLine(FILE* file, char* buffer, int size);

// What an import asks of the rest of the system; the defaults use the shared
// checker, the engine and a checker of its own per probe.
struct ImportChecks {
  std::function<uint32_t(const char*)> parse;
  std::function<bool(uint32_t)> isKnown;
  // The local subnet test for every address of the file at once (one reading
  // of the adapter list): local[i] answers addresses[i]; false, with every
  // answer false, when the adapters cannot be read.
  std::function<bool(const uint32_t* addresses, size_t count, bool* local)> areLocal;
  std::function<IPCheckResult(uint32_t, DeviceStateRecord&)> probe;
  // Why the address may not be a device (AddressRuleReason), null when it
  // may; read once per file. Unset: every address may be one.
  std::function<std::function<const char*(uint32_t)>()> addressRule;
};
ImportChecks DefaultImportChecks(IKnownDevices* knownDevices);

// The import of an address file: reading, probing on a worker thread that
// reports to its dialog by posts only, counts and results.
class CAddressImport {
 public:
  explicit CAddressImport(ImportChecks checks);
  // Never leaves a worker behind.
  ~CAddressImport();
  CAddressImport(const CAddressImport&) = delete;
  CAddressImport& operator=(const CAddressImport&) = delete;

  void SetImportFile(const std::string& path);
  // 0 when an address is pending; -1 the file cannot be opened or is no
  // regular file (never waits on a FIFO); -2 cancelled
  // while reading (the cancel event is looked at between lines); -3 none
  // pending.
  int ReadAddressFile();
  static constexpr int kReadCancelled = -2;

  // Starts ImportWorker on its own thread; it posts WM_APP_IMPORT_STEP per
  // probed address and WM_APP_CLOSE at its end to the dialog's link.
  bool StartWorker(CWindowLink* dialog);
  void ImportWorker();
  // Signals the cancel event, sleeps 100 ms, lets dispatchWaiting hand out the
  // messages already queued, then waits for the worker. Once only.
  void StopImportWorker(const std::function<void()>& dispatchWaiting);

  uint32_t ProgressStep() const { return progressStep_; }
  // The bar's position after one step: it never passes 100.
  static int NextProgress(int position, uint32_t step);
  static constexpr int kFirstProgress = 5;

  // Valid once the worker has ended.
  bool Completed() const { return completed_; }
  ImportCounts Counts() const { return counts_; }
  uint32_t GetImportResultCount() { return results_.Count(); }
  bool GetImportResult(uint32_t position, uint32_t& address, DeviceStateRecord& record);
  // Empty when the import did not complete: no summary then.
  std::string SummaryText() const;
  // Every line that gave no row, in line order; valid once the worker ended.
  std::vector<ImportLineNote> LineNotes() const;

  // Appends every imported device to the table as a manual row, in ascending
  // address order. Nothing for an import that did not complete.
  void AppendResults(CDeviceTable& table, CFWUpdater& updater);

 private:
  // Counts each line's address that is invalid or known; the rest goes to
  // candidates for the subnet test. False when cancelled.
  bool ReadLines(FILE* file, std::vector<uint32_t>& candidates);
  void AddLocal(const std::vector<uint32_t>& candidates);
  void Note(uint32_t line, const std::string& text, const std::string& reason);
  void NoteAddress(uint32_t address, const std::string& reason);
  bool TakeFirstPending(uint32_t& address);
  bool TakeNextPending(uint32_t after, uint32_t& address);
  void Probe(uint32_t address);

  ImportChecks checks_;
  std::string path_;
  ImportCounts counts_;
  std::atomic<uint32_t> progressStep_{kFirstProgress};
  std::atomic<bool> completed_{false};
  DeviceStateMap results_;
  // Written by the worker, read once it has ended.
  std::vector<ImportLineNote> notes_;
  struct Source {
    uint32_t line;
    std::string text;
  };
  std::vector<Source> candidateSources_;  // beside the candidates
  std::map<uint32_t, Source> pendingSources_;
  CriticalSection pendingLock_;
  std::set<uint32_t> pending_;
  CManualResetEvent cancelEvent_;
  CThread worker_;
  bool workerAttached_ = false;
  bool stopping_ = false;
  CWindowLink* dialog_ = nullptr;
};

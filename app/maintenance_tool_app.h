#pragma once

class CSettings;

// Start and end of the program: the engine and the shared checker exist
// before the window, the factory only while the window runs.
class MaintenanceToolApp {
 public:
  // Runs the main window modally; returns the process exit code.
  int InitInstance(int argc, char** argv);

  // The process-wide checker for address parsing and the subnet test.
  static class CUnicastIPChecker& SharedIPChecker();
};

// Asks twice on the terminal and stores the new update password's digest.
int SetUpdatePasswordFromTerminal(CSettings& settings);

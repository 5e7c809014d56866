// The application object: single instance per session, start-up in a fixed order, the message
// loop, and shutdown releasing what start-up took.
#pragma once

#include <memory>

#include "app/agent_dlg.h"

class CHVVazozAdivuApp {
  public:
    CHVVazozAdivuApp();
    ~CHVVazozAdivuApp();

    // true when the agent window exists and the message loop is to run.
    bool InitInstance();
    // Runs the message loop until the agent window is destroyed.
    int Run();
    // Releases the mutex, the locale manager, COM, GDI+ and the log, in that order.
    int ExitInstance();

    CHVVazozAdivuDlg* MainWindow() const { return mainWindow_.get(); }

  private:
    void InitializeComAndLocale();
    static void LogStartupFailure(const std::u16string& message);

    bool instanceMutex_ = false;
    bool graphicsStarted_ = false;
    bool comInitialized_ = false;
    std::unique_ptr<CHVVazozAdivuDlg> mainWindow_;
};

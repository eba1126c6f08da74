// TForm10: the package manager's download window: the log lines of the running download, the
// server, the progress bar, bytes, speed and remaining time, and the cancel button.
#pragma once
#include <cstdint>
#include <string>

#include "download/Download.h"
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm10;
extern TForm10* Form10;

class TForm10 : public TGlobalForm<TForm10, Form10> {
public:
    explicit TForm10(TComponent* owner);

    TMemo* Memo1;                // log lines
    TLabel* Label3;              // "Host:"
    TLabel* Label4;              // the server
    TProgressBar* ProgressBar1;  // percent
    TLabel* Label1;              // bytes received and total
    TLabel* Label5;              // remaining time
    TLabel* Label2;              // speed
    TButton* Button1;            // "Abbrechen"

    // The download component the window controls (set by the manager window).
    TDownload* Download = nullptr;

    // Prepares the window for a download of `fileName` from `host` and shows it.
    void Prepare(const std::string& fileName, const std::string& host);

    // Handlers of the component's OnLog and OnProgress.
    void DownloadLog(TDownloadThread* worker, TLogType logType, const std::string& message);
    void DownloadProgress(TDownloadThread* worker, uint32_t handle, const std::string& progress, uint64_t cur,
                          uint64_t max, uint32_t speed, uint32_t remainingTime, bool& stop);
    // "Abbrechen" and closing the window: the manager's cancel request, and the first worker stopped.
    void Button1Click(TObject* sender);
};

}  // namespace qel

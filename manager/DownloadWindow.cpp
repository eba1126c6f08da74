// TForm10: the package manager's download window (see DownloadWindow.h).
#include "manager/DownloadWindow.h"

#include <cstdio>

#include "manager/ManagerWindow.h"
#include "platform/Regional.h"
#include "tools/QELTools.h"

namespace qel {

TForm10* Form10 = nullptr;

TForm10::TForm10(TComponent* owner) : TGlobalForm(owner, "Form10") {
    SetCaption("");  // "Download von " + the file, set per download
    BorderStyle = bsSingle;
    Position = poMainFormCenter;
    SetClientSize(400, 262);

    Memo1 = Place<TMemo>(this, "Memo1", {8, 8, 384, 140});
    Memo1->SetColor(clBlack);
    Memo1->SetFontColor(clWhite);
    Memo1->ReadOnly = true;
    Memo1->ScrollBars = TMemo::ssVertical;
    Memo1->Lines().Add("Initialisiere...");
    Label3 = Place<TLabel>(this, "Label3", {8, 156, 40, 13}, "Host:");
    Label4 = Place<TLabel>(this, "Label4", {52, 156, 340, 13}, "-");
    ProgressBar1 = Place<TProgressBar>(this, "ProgressBar1", {8, 176, 384, 17});
    ProgressBar1->SetSmooth(true);
    Label1 = Place<TLabel>(this, "Label1", {8, 200, 240, 13}, "0 KB von 0 KB");
    Label5 = Place<TLabel>(this, "Label5", {292, 200, 100, 13}, "00:00 min");
    Label5->Alignment = taRightJustify;
    Label2 = Place<TLabel>(this, "Label2", {8, 218, 240, 13}, "0 KB/s");
    Button1 = Place<TButton>(this, "Button1", {292, 229, 100, 25}, "Abbrechen", [this](TObject* s) { Button1Click(s); });
    // Closing the window does the same as "Abbrechen", so the manager is told to cancel however
    // the window goes away.
    OnClose = [this](TObject* s, TCloseAction&) { Button1Click(s); };
    Created();
}

// Every field from the previous download is reset before the window is shown, so old numbers never
// show up next to the new file name.
void TForm10::Prepare(const std::string& fileName, const std::string& host) {
    SetCaption("Download von " + fileName);
    Label1->SetCaption("0 KB von 0 KB");
    Label2->SetCaption("0 KB/s");
    Label5->SetCaption("00:00 min");
    Label4->SetCaption(host);
    ProgressBar1->SetPosition(0);
    Show();
}

void TForm10::DownloadLog(TDownloadThread*, TLogType, const std::string& message) {
    Memo1->Lines().Add(platform::TimeToStr(platform::Now()) + " " + message);
    Memo1->Changed();
}

// The speed and remaining-time parameters are ignored; the worker's own values are used instead,
// and 0 when worker is null. As a worked example of the percentage, cur 3,000,000 of max
// 12,000,000 gives 300,000,000 / 12,000,000 = 25.
void TForm10::DownloadProgress(TDownloadThread* worker, uint32_t, const std::string&, uint64_t cur, uint64_t max,
                               uint32_t, uint32_t, bool& stop) {
    // 1. Bytes.
    if (max == SizeUnknown) Label1->SetCaption(FileSizeToStr(int64_t(cur)));
    else Label1->SetCaption(FileSizeToStr(int64_t(cur)) + " von " + FileSizeToStr(int64_t(max)));
    // 2., 3. The worker's own speed and remaining time.
    Label2->SetCaption(FileSizeToStr(worker ? int64_t(worker->Speed()) : 0) + "/s");
    // The remaining time is in seconds and is split into minutes and seconds: 125 gives "02:05
    // min".
    const uint32_t rest = worker ? worker->RemainingTime() : 0;
    char time[32];
    // The precision .2 pads each part to at least two digits with zeros; minutes above 99 simply
    // take more digits.
    std::snprintf(time, sizeof time, "%.2u:%.2u min", rest / 60, rest % 60);
    Label5->SetCaption(time);
    // 4. Percent (sizes beyond 4 GB: the fraction is taken whole, never above 100).
    ProgressBar1->SetPosition(max == 0 || max == SizeUnknown ? 0 : int(std::min<uint64_t>(100, cur * 100 / max)));
    // 5. Cancelling the manager stops the transfer.
    stop = Form8 && Form8->WillClose;
}

// Setting WillClose reaches the transfer through the stop flag on the next progress call; only
// worker 0 is also stopped here directly.
void TForm10::Button1Click(TObject*) {
    if (Form8) Form8->WillClose = true;
    // Checking the thread count first keeps an empty worker list from being indexed, and a null
    // first worker is skipped.
    if (Download && Download->ThreadCount() > 0)
        if (TDownloadThread* t = Download->Threads(0)) t->Stop();
}

}  // namespace qel

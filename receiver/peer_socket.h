#pragma once

#include "framework/sockets.h"

class CReceiverDlg;

// The receiver's socket: the listener and the single connection slot are
// both of this class. It reaches the service dialog as the main window.
class CPeerSocket : public CSocket {
public:
    ~CPeerSocket() override;

    void OnReceive(int errorCode) override;
    void OnAccept(int errorCode) override;
    void OnClose(int errorCode) override;

private:
    // One read of at most 255 bytes, logged as one data line; the count read,
    // or negative when the read failed (nothing is logged then).
    int ReceiveAndLog(CReceiverDlg& dialog);
    // Logs what is waiting on the connection, read by read, until nothing
    // waits, a read fails or at least `limit` bytes have been read.
    void LogWhatIsWaiting(CReceiverDlg& dialog, unsigned long limit);
};

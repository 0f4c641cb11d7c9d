#pragma once

#include "framework/cstring.h"
#include "framework/sockets.h"

#include <vector>

class CReceiverDlg;

// What has arrived on a connection that is about to be closed, read by reads
// of at most 255 bytes into the data lines they would log: what one look
// finds, then what a second look finds just before the close. Only that
// much, so that a peer that goes on sending cannot hold the close back.
std::vector<CString> ReadBeforeClose(CAsyncSocket& connection);

// The receiver's socket: the listener and the single connection slot are
// both of this class. It reaches the service dialog as the main window. A
// newer connection replaces the held one; while the held one may still
// send, the newer one first waits out the dialog's accept grace.
class CPeerSocket : public CSocket {
public:
    ~CPeerSocket() override;

    void OnReceive(int errorCode) override;
    void OnAccept(int errorCode) override;
    void OnClose(int errorCode) override;

    // Open, nothing read from it yet and nothing waiting on it: the
    // connection's sender may still be about to send.
    bool MayStillSend() const;
    // Moves the connection, with what is known of it, to the other object.
    void Swap(CPeerSocket& other);

private:
    // Takes the waiting connection into a spare socket first: only when that
    // worked is the held one read, closed and replaced, and the new
    // connection logged. A failed accept leaves all as it was.
    void ReplaceHeldConnection(CReceiverDlg& dialog);

    // One read of at most 255 bytes, logged as one data line; the count read,
    // or negative when the read failed (nothing is logged then).
    int ReceiveAndLog(CReceiverDlg& dialog);
    // Logs what is waiting on the connection, read by read, until nothing
    // waits or a read fails.
    void LogWhatIsWaiting(CReceiverDlg& dialog);

    bool m_sentSomething = false;  // since this connection was accepted
};

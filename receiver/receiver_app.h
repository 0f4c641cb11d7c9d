#pragma once

#include "framework/win_app.h"

// The receiver's application object: runs the service dialog and ends.
class CReceiverApp : public CWinApp {
public:
    BOOL InitInstance() override;

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];
};

extern CReceiverApp theApp;

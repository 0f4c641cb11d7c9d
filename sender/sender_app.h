#pragma once

#include "framework/win_app.h"

// The application object: starts the socket layer and runs the send dialog
// as the main window; the program ends when the dialog does.
class CSenderApp : public CWinApp {
public:
    BOOL InitInstance() override;

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];
};

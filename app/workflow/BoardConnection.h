#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "AttachedBoard.h"
#include "BoardCommands.h"
#include "RunConfig.h"

namespace ifb {

class LogPane;
class TTComXDlg;

// The one link to the board and what drives it: the board commands on top
// of it and the 50 ms poll. The board discovery opens it; the close sequence
// ends it.
class BoardConnection : public QObject {
    Q_OBJECT
  public:
    BoardConnection(const RunConfig& config, LogSink& log);
    ~BoardConnection() override;

    // Makes the link (ending one still open) for the port the run holds, with what the settings
    // file's "ComDebug" section says; traces go to traceMemo.
    void open(LogPane& traceMemo);
    void startPolling();
    // Stops the poll and destroys the commands and the link.
    void close();

    // Null until open and after close.
    TTComXDlg* link() const { return link_.get(); }
    // Only while a link exists.
    BoardCommands& commands() const { return *commands_; }

    // What this run found out about the board on the link.
    AttachedBoard& attached() { return attached_; }
    const AttachedBoard& attached() const { return attached_; }
    // A board is taken: nothing known about the one before holds for it.
    void forgetBoard() { attached_ = AttachedBoard{}; }

  private:
    void pollLink();

    const RunConfig& config_;
    AttachedBoard attached_;
    LogSink& log_;
    std::unique_ptr<TTComXDlg> link_;
    std::unique_ptr<BoardCommands> commands_;
    QTimer timer1_;
    // Brings the next poll forward when bytes arrive, so that a reply does not
    // wait for the next tick of timer1_.
    QTimer rxPoll_;
};

}  // namespace ifb

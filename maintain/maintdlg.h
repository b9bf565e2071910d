// Dialog 129 "Program Maintenance": the choices Modify, Repair and Remove,
// and the message view that follows "&Next >".
#pragma once

#include <QDialog>
#include <QString>
#include <map>
#include <vector>

#include "mhwindow.h"
#include "winhelpr.h"

class QAbstractButton;

namespace maintain {

// Control ids of the dialog.
enum : int {
    ID_CANCEL = 2,
    ID_SUBTITLE = 109,
    ID_MODIFY = 1000,
    ID_REPAIR = 1001,
    ID_REMOVE = 1002,
    ID_NEXT = 1003,
    ID_PRODUCT_ICON = 1004,
    ID_TITLE = 1005,
    ID_MESSAGE = 1006,
};

// Dialog results: cancelled or closed, or ended because a started
// installer program takes over.
enum : int { RESULT_CLOSED = 0, RESULT_PROGRAM_STARTED = 1 };

class MaintenanceDialog : public QDialog {
    Q_OBJECT

public:
    // directory: where install and the uninstaller lie, ending in '/'.
    explicit MaintenanceDialog(const QString& directory, QWidget* parent = nullptr);

    // The control with id, or NULL.
    QWidget* Item(int id) const;
    const DialogUnits& Units() const { return units_; }
    // Bottom of the white band at the top, in pixels.
    static constexpr int BAND_BOTTOM = 58;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Control;
    void CreateControl(const Control& control);
    void OnNext();
    void ShowMessageView(const char* message);

    QByteArray directory_;
    DialogUnits units_;
    std::map<int, QWidget*> items_;
    // The description text and icon of each choice go with its radio button.
    std::map<int, std::vector<QWidget*>> choiceParts_;
};

}  // namespace maintain

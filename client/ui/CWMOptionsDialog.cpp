/*
 * Maps five stored media option indexes onto five combo boxes and back. setOptions selects each
 * box by index, and options reads the current indexes out again. runOptionsCommand connects these
 * to the settings store: it reads the stored options, shows the dialog modally, and on OK writes
 * the choice and then hands the same values to the controller. An item's position in its list is
 * the value stored, so reordering a list changes what stored settings mean.
 */
#include "client/ui/CWMOptionsDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "client/ui/AppController.h"
#include "client/ui/WMSettings.h"

namespace ui {

namespace {

// An index outside 0..count-1 becomes -1 and clears the selection instead of keeping the previous
// one; e.g. speed 9 on the nine-item list gives -1, and options() then reports -1.
void select(QComboBox* box, int index) { box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1); }

}  // namespace

CWMOptionsDialog::CWMOptionsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Options - Marivolte Meeting"));
    colours_ = new QComboBox(this);
    speed_ = new QComboBox(this);
    scaling_ = new QComboBox(this);
    quality_ = new QComboBox(this);
    source_ = new QComboBox(this);
    colours_->addItems({tr("256 Colors"), tr("High Quality (16 bit)")});
    speed_->addItems({tr("32 kbps"), tr("64 kbps"), tr("128 kbps"), tr("256 kbps"), tr("512 kbps"), tr("1 Mbps"),
                      tr("2Mbps"), tr("5 Mbps"), tr("10 Mbps")});
    scaling_->addItems({tr("Fit window"), tr("No scaling")});
    quality_->addItems({tr("Lowest"), tr("Low"), tr("Medium"), tr("High"), tr("Highest")});
    // With a single item, the source box can only yield 0 or -1.
    source_->addItems({tr("Default")});
    for (QComboBox* box : {colours_, speed_, scaling_, quality_, source_}) box->setMinimumWidth(200);

    // Each group is a titled box with a form layout whose fields stretch to the box width; the
    // boxes are parented to the dialog.
    auto group = [this](const QString& title, std::initializer_list<std::pair<QString, QComboBox*>> rows) {
        auto* box = new QGroupBox(title, this);
        auto* form = new QFormLayout(box);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        for (const auto& [label, combo] : rows) form->addRow(label, combo);
        return box;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group(tr("Desktop/Document Sharing"), {{tr("Colors:"), colours_}, {tr("Speed:"), speed_}}));
    layout->addWidget(group(tr("Desktop/Document Viewing"), {{tr("Scaling:"), scaling_}}));
    layout->addWidget(group(tr("Video Sending"), {{tr("Quality:"), quality_}, {tr("Source:"), source_}}));
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Starts from a default-constructed MediaOptions so every box has a defined state before a
    // caller sets real values.
    setOptions({});
}

void CWMOptionsDialog::setOptions(const session::MediaOptions& o) {
    select(colours_, o.sharingColours);
    select(speed_, o.sharingSpeed);
    select(scaling_, o.viewingScaling);
    select(quality_, o.videoQuality);
    select(source_, o.videoSource);
}

session::MediaOptions CWMOptionsDialog::options() const {
    session::MediaOptions o;
    o.sharingColours = colours_->currentIndex();
    o.sharingSpeed = speed_->currentIndex();
    o.viewingScaling = scaling_->currentIndex();
    o.videoQuality = quality_->currentIndex();
    o.videoSource = source_->currentIndex();
    return o;
}

bool runOptionsCommand(AppController* controller, QWidget* parent) {
    auto settings = openSettings();
    CWMOptionsDialog dialog(parent);
    dialog.setOptions(readMediaOptions(*settings));
    // Cancel or closing the dialog returns false with nothing written or applied.
    if (dialog.exec() != QDialog::Accepted) return false;
    const session::MediaOptions chosen = dialog.options();
    // The values are stored before they are applied, so settings and controller receive identical
    // values; with a null controller they are still stored.
    writeMediaOptions(*settings, chosen);
    if (controller) controller->applyOptions(chosen);
    return true;
}

}  // namespace ui

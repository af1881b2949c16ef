/*
 * Asks for one device address and closes as accepted only after a unicast check has succeeded.
 * accept() refuses unusable text on the spot; otherwise it locks the controls and starts a thread,
 * which posts its outcome through link_. event() receives that outcome and OnCheckDone() joins the
 * thread, then closes the dialog or shows the refusal. A joinable checkThread_ is what marks a
 * check as running, so OK and Cancel do nothing until that join.
 */
#include "app/add_quintor_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "app/dialog_seam.h"
#include "discovery/device_address.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/manual_add.h"
#include "frontend/text_escape.h"
#include "platform/window_messages.h"
#include "update/fw_updater.h"

namespace {
constexpr const char* kTitle = "Add QUINTOR";
// Posted by the check's thread to the dialog.
constexpr uint32_t kCheckDoneMessage = WM_APP_BASE + 202;
// Room for the longest address and some, in average characters.
constexpr int kFieldChars = 28;
}  // namespace

struct CAddQuintorDlg::CheckDone {
  IPCheckResult result;
  uint32_t address;
  DeviceStateRecord record;
};

CAddQuintorDlg::CAddQuintorDlg(CFWUpdater& updater, QWidget* parent)
    : QDialog(parent), updater_(updater), link_(this) {
  setObjectName("AddQuintorDlg");
  setModal(true);
  addressText_ = new QLineEdit(this);  // first control: it takes the focus
  addressText_->setObjectName("address");
  addressText_->setMinimumWidth(addressText_->fontMetrics().averageCharWidth() * kFieldChars);
  auto* label = new QLabel("IP-Address:", this);
  label->setBuddy(addressText_);
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("ok");
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cancel");
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
  auto* form = new QFormLayout;
  form->addRow(label, addressText_);
  auto* root = new QVBoxLayout(this);
  root->addLayout(form);
  root->addWidget(buttons);
  root->setSizeConstraint(QLayout::SetFixedSize);
  connect(ok_, &QPushButton::clicked, this, &CAddQuintorDlg::accept);
  connect(cancel_, &QPushButton::clicked, this, &CAddQuintorDlg::reject);
  SetTitleSuffix(QString());
  addressText_->setFocus();
}

CAddQuintorDlg::~CAddQuintorDlg() {
  // The link is detached before the wait, and both steps come while the members still exist: the
  // thread's lambda holds bare pointers to link_ and to the updater.
  link_.Detach();
  checkThread_.Join();
}

void CAddQuintorDlg::SetTitleSuffix(const QString& suffix) {
  setWindowTitle(suffix.isEmpty() ? QString(kTitle) : QString(kTitle) + " " + suffix);
}

void CAddQuintorDlg::EnableButtons(bool enable) {
  ok_->setEnabled(enable);
  cancel_->setEnabled(enable);
  // Read-only rather than disabled, so the address under check keeps its normal look and the
  // focus.
  addressText_->setReadOnly(!enable);
}

void CAddQuintorDlg::accept() {
  if (Checking()) return;  // the Enter key while a check runs
  std::string text = addressText_->text().toStdString();
  // Only messages use the neutralised text, and it is kept because a refusal may come after this
  // call has returned. Parser and checker get the text as typed.
  typed_ = NeutraliseForWindow(text);
  // What cannot be a device is refused here, before any traffic.
  uint32_t parsed = CUnicastIPChecker::ParseIPText(text.c_str());
  if (parsed == CUnicastIPChecker::kInvalidAddress) {
    Refuse(ManualAddMessage(IPCheckResult::InvalidAddress, typed_));
    return;
  }
  CLocalNetworks networks;
  (void)networks.Read();  // an unread view refuses, and says so
  // A null reason means that the address passed the rules for the networks just read.
  if (const char* reason = AddressRuleReason(parsed, networks)) {
    Refuse(ManualAddMessage(IPCheckResult::InvalidAddress, typed_, reason));
    return;
  }
  SetTitleSuffix("(checking IP address...)");
  EnableButtons(false);
  // The thread gets pointers and its own copy of the text, so it touches no widget and later edits
  // cannot reach it.
  CFWUpdater* updater = &updater_;
  CQtWindowLink* link = &link_;
  checkThread_.Start([updater, link, text] {
    // A checker of its own: the shared one serves the parser and subnet test.
    CUnicastIPChecker checker(updater);
    CheckDone done{};
    done.result = checker.CheckIPText(text.c_str(), done.address, done.record);
    link->Post(kCheckDoneMessage, PostedRecord::Make(done));
  });
}

void CAddQuintorDlg::reject() {
  if (Checking()) return;
  QDialog::reject();
}

bool CAddQuintorDlg::event(QEvent* event) {
  auto* posted = CPostedMessageEvent::From(event);
  if (posted == nullptr) return QDialog::event(event);
  // Other posted messages end here, without reaching QDialog.
  if (posted->Message() != kCheckDoneMessage) return true;
  if (auto* done = posted->Record().as<CheckDone>()) OnCheckDone(*done);
  return true;
}

void CAddQuintorDlg::OnCheckDone(const CheckDone& done) {
  // Joining comes first because it turns Checking() false; without it the next OK or Cancel would
  // be ignored. Posting is the thread's last step, so the wait is short.
  checkThread_.Join();
  SetTitleSuffix(QString());
  EnableButtons(true);
  if (done.result == IPCheckResult::Ok) {
    address_ = done.address;
    record_ = done.record;
    // The base class's accept() closes the dialog; the override would start another check.
    // Address() and Record() are filled by now, while a refusal leaves them unchanged.
    QDialog::accept();
    return;
  }
  Refuse(ManualAddMessage(done.result, typed_));
}

void CAddQuintorDlg::Refuse(const std::string& message) {
  CDialogSeam::ShowMessage(this, QString::fromStdString(message), kTitle, kIconWarning);
}

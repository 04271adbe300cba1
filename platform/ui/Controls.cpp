/*
 * Wraps Qt widgets in controls whose handle turns null when Qt destroys the widget, so accessors
 * test it first and then give an empty text, 0, false or -1. A parent lists its child controls
 * without owning them, and a change of parent, alignment, bounds or visibility makes it lay out
 * the aligned ones again. Clicks pass through RunEventHandler, which keeps exceptions from
 * reaching Qt. Status bars skip repaints that follow too closely and queue themselves, and
 * RunEventHandler paints the queued ones when the handler ends.
 */
#include "Controls.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTextBlock>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "QtApplication.h"
#include "QtControls.h"

namespace vex {
namespace {

// The length is passed along, so a zero byte inside the text does not cut it short. Both
// directions use UTF-8.
QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string FromQt(const QString& text) { return text.toStdString(); }

// The handler lives in a function static, so it exists at its first use, whatever the order in
// which static objects are constructed.
TEventExceptionHandler& EventExceptionHandler() {
  static TEventExceptionHandler handler;
  return handler;
}

// Creates the widget after the Qt application exists.
template <class TWidget>
TWidget* NewWidget() {
  // Runs inside the constructors' initializer lists, because Qt allows no widget before its
  // application object exists.
  EnsureQtApplication();
  return new TWidget;
}

}  // namespace

// ---- TControl ----------------------------------------------------------

TControl::TControl(QWidget* handle) : FHandle(handle) {
  // Qt destroys the widgets of a parent with it; the control then holds null.
  QObject::connect(handle, &QObject::destroyed, [this] { FHandle = nullptr; });
}

// Leaves the parent's list first, so that no later alignment reaches a dead control, then deletes
// the widget.
TControl::~TControl() {
  if (FParent) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  QWidget* handle = FHandle;
  FHandle = nullptr;
  // Deleting the widget also deletes its child widgets, and the controls of those then hold null.
  // The destroyed signal fires while this object's members still exist, so its lambda may write
  // FHandle. If Qt destroyed the widget earlier, this deletes null, which does nothing.
  delete handle;
}

namespace {
// Whether the widget was hidden on purpose (a widget never shown nor hidden
// counts as visible, as a new control is).
bool IsExplicitlyHidden(QWidget* w) {
  return w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden);
}
}  // namespace

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  // Read before any reparenting, since that hides the widget and would make every moved control
  // look hidden on purpose.
  bool hidden = FHandle && IsExplicitlyHidden(FHandle);
  if (TWinControl* old = FParent) {
    auto& list = old->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The control is off the old list before the old parent aligns, so the remaining children take
    // over its space.
    FParent = nullptr;
    if (FHandle) FHandle->setParent(nullptr);
    old->AlignControls();
  }
  FParent = parent;
  // New children go to the end of the list. Among controls of the same alignment, list order
  // decides who sits nearer the edge.
  if (parent) parent->FControls.push_back(this);
  if (FHandle && parent && parent->ClientWidget()) {
    // Qt hides a widget it reparents; a control keeps its own Visible flag.
    FHandle->setParent(parent->ClientWidget());
    FHandle->setVisible(!hidden);
  }
  if (parent) parent->AlignControls();
}

int TControl::Left() const { return FHandle ? FHandle->x() : 0; }
int TControl::Top() const { return FHandle ? FHandle->y() : 0; }
int TControl::Width() const { return FHandle ? FHandle->width() : 0; }
int TControl::Height() const { return FHandle ? FHandle->height() : 0; }

// For an aligned control the parent has the last word: alTop and alBottom keep just the height,
// alLeft and alRight just the width. The first alTop control in a client area 300 wide starting at
// 0,0, given (10, 10, 50, 20), ends at (0, 0, 300, 20).
void TControl::SetBounds(int left, int top, int width, int height) {
  if (FHandle) FHandle->setGeometry(left, top, width, height);
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

void TControl::SetAlign(TAlign value) {
  FAlign = value;
  // Needed for alNone too: the control keeps its present bounds, but the space it occupied goes
  // back to the others.
  if (FParent) FParent->AlignControls();
}

bool TControl::Visible() const {
  // The control's own flag: a child of a hidden parent is still Visible; a
  // window is Visible while shown.
  if (!FHandle) return false;
  return FHandle->isWindow() ? FHandle->isVisible() : !IsExplicitlyHidden(FHandle);
}

void TControl::SetVisible(bool value) {
  if (!FHandle) return;
  FHandle->setVisible(value);
  // A hidden control takes no space, so hiding or showing an aligned one moves its siblings.
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

// The control's own flag, whatever its parent's state.
bool TControl::Enabled() const { return FHandle && !FHandle->testAttribute(Qt::WA_ForceDisabled); }
void TControl::SetEnabled(bool value) {
  if (FHandle) FHandle->setEnabled(value);
}

std::string TControl::Hint() const { return FHandle ? FromQt(FHandle->toolTip()) : std::string(); }
void TControl::SetHint(const std::string& value) {
  if (FHandle) FHandle->setToolTip(ToQt(value));
}

void TControl::Repaint() {
  // repaint() draws at once instead of waiting for the event loop, so a change shows even while a
  // long handler is running.
  if (FHandle) FHandle->repaint();
}

// ---- TWinControl -------------------------------------------------------

TWinControl::TWinControl(QWidget* handle) : TControl(handle) {}

// Runs before ~TControl deletes the widget. The child controls are not deleted here; clearing
// their FParent keeps their destructors from touching this list once it is gone.
TWinControl::~TWinControl() {
  // Children that outlive this control forget it as their parent.
  for (TControl* child : FControls) child->FParent = nullptr;
  FControls.clear();
}

bool TWinControl::TabStop() const { return Handle() && (Handle()->focusPolicy() & Qt::TabFocus); }
void TWinControl::SetTabStop(bool value) {
  // Without a tab stop the control can still take the focus by a mouse click.
  if (Handle()) Handle()->setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus);
}

// Each aligned control takes a strip off the remaining rectangle r, kind by kind, so top and
// bottom span the full width and left and right fit between them. In a 200 by 100 area, a top of
// 20, a bottom of 10 and a left of 50 give the top y 0, the bottom y 90, the left (0, 20, 50, 70)
// and the client (50, 20, 150, 70).
void TWinControl::AlignControls() {
  QWidget* client = ClientWidget();
  if (!client) return;
  QRect r = client->contentsRect();
  for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : FControls) {
      QWidget* w = c->Handle();
      if (c->Align() != kind || !w || IsExplicitlyHidden(w)) continue;
      switch (kind) {
        case alTop:
          w->setGeometry(r.left(), r.top(), r.width(), w->height());
          // The height is read again after setGeometry, so a minimum or fixed height the widget
          // insists on is what gets subtracted.
          r.setTop(r.top() + w->height());
          break;
        case alBottom:
          // QRect's bottom() is the last row inside the rectangle, top + height - 1, hence the +
          // 1; right() below works likewise.
          w->setGeometry(r.left(), r.bottom() + 1 - w->height(), r.width(), w->height());
          r.setBottom(r.bottom() - w->height());
          break;
        case alLeft:
          w->setGeometry(r.left(), r.top(), w->width(), r.height());
          r.setLeft(r.left() + w->width());
          break;
        case alRight:
          w->setGeometry(r.right() + 1 - w->width(), r.top(), w->width(), r.height());
          r.setRight(r.right() - w->width());
          break;
        default:
          // r is not reduced here, so several alClient controls get the same rectangle and lie on
          // top of each other.
          w->setGeometry(r);
          break;
      }
    }
  }
}

// ---- Containers --------------------------------------------------------

TPanel::TPanel() : TWinControl(NewWidget<TAligningWidget<QFrame>>()) {
  auto* frame = static_cast<TAligningWidget<QFrame>*>(Handle());
  // The base class needs the widget before this object is complete, so the owner is handed over in
  // the body. The cast fits because the initializer created this very type.
  frame->SetOwner(this);
  frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  frame->setLineWidth(1);
}

TGroupBox::TGroupBox() : TWinControl(NewWidget<TAligningWidget<QGroupBox>>()) {
  static_cast<TAligningWidget<QGroupBox>*>(Handle())->SetOwner(this);
}

std::string TGroupBox::Caption() const {
  return Handle() ? FromQt(static_cast<QGroupBox*>(Handle())->title()) : std::string();
}
void TGroupBox::SetCaption(const std::string& value) {
  if (Handle()) static_cast<QGroupBox*>(Handle())->setTitle(ToQt(value));
}

// ---- Simple controls ---------------------------------------------------

TLabel::TLabel() : TControl(NewWidget<QLabel>()) {}
std::string TLabel::Caption() const {
  return Handle() ? FromQt(static_cast<QLabel*>(Handle())->text()) : std::string();
}
void TLabel::SetCaption(const std::string& value) {
  if (Handle()) static_cast<QLabel*>(Handle())->setText(ToQt(value));
}

TBitBtn::TBitBtn() : TWinControl(NewWidget<QPushButton>()) {
  QObject::connect(static_cast<QPushButton*>(Handle()), &QPushButton::clicked, [this] {
    // FOnClick is tested at each click, so it may be set, replaced or emptied after construction.
    if (FOnClick) RunEventHandler([this] { FOnClick(this); });
  });
}
std::string TBitBtn::Caption() const {
  return Handle() ? FromQt(static_cast<QPushButton*>(Handle())->text()) : std::string();
}
void TBitBtn::SetCaption(const std::string& value) {
  if (Handle()) static_cast<QPushButton*>(Handle())->setText(ToQt(value));
}
void TBitBtn::Click() {
  // Takes the same path as a user's click: FOnClick has run when this returns, and a disabled
  // button does nothing.
  if (Handle()) static_cast<QPushButton*>(Handle())->click();
}

TEdit::TEdit() : TWinControl(NewWidget<QLineEdit>()) {}
std::string TEdit::Text() const {
  return Handle() ? FromQt(static_cast<QLineEdit*>(Handle())->text()) : std::string();
}
void TEdit::SetText(const std::string& value) {
  if (Handle()) static_cast<QLineEdit*>(Handle())->setText(ToQt(value));
}
bool TEdit::ReadOnly() const { return Handle() && static_cast<QLineEdit*>(Handle())->isReadOnly(); }
void TEdit::SetReadOnly(bool value) {
  if (Handle()) static_cast<QLineEdit*>(Handle())->setReadOnly(value);
}

TRadioButton::TRadioButton() : TWinControl(NewWidget<QRadioButton>()) {}
std::string TRadioButton::Caption() const {
  return Handle() ? FromQt(static_cast<QRadioButton*>(Handle())->text()) : std::string();
}
void TRadioButton::SetCaption(const std::string& value) {
  if (Handle()) static_cast<QRadioButton*>(Handle())->setText(ToQt(value));
}
bool TRadioButton::Checked() const {
  return Handle() && static_cast<QRadioButton*>(Handle())->isChecked();
}
void TRadioButton::SetChecked(bool value) {
  // Radio buttons under one parent widget exclude each other: checking one unchecks the rest,
  // while false on the checked one has no effect as long as it has such siblings.
  if (Handle()) static_cast<QRadioButton*>(Handle())->setChecked(value);
}

// ---- TListBox ----------------------------------------------------------

namespace {
QListWidget* ListOf(const TListBox* box) { return static_cast<QListWidget*>(box->Handle()); }
}  // namespace

TListBox::TListBox() : TWinControl(NewWidget<QListWidget>()) {}

int TListBoxItems::Count() const { return ListOf(FOwner) ? ListOf(FOwner)->count() : 0; }
std::string TListBoxItems::Strings(int index) const {
  // Qt gives no item for an index outside the list, so a bad index reads as an empty text.
  QListWidgetItem* item = ListOf(FOwner) ? ListOf(FOwner)->item(index) : nullptr;
  return item ? FromQt(item->text()) : std::string();
}
void TListBoxItems::Add(const std::string& value) {
  if (ListOf(FOwner)) ListOf(FOwner)->addItem(ToQt(value));
}
void TListBoxItems::Clear() {
  if (ListOf(FOwner)) ListOf(FOwner)->clear();
}

int TListBox::ItemIndex() const { return ListOf(this) ? ListOf(this)->currentRow() : -1; }
void TListBox::SetItemIndex(int value) {
  // A value of -1 leaves no row current, matching what ItemIndex returns then.
  if (ListOf(this)) ListOf(this)->setCurrentRow(value);
}

// ---- TMemo -------------------------------------------------------------

namespace {
QPlainTextEdit* EditorOf(const TMemo* memo) { return static_cast<QPlainTextEdit*>(memo->Handle()); }
}  // namespace

TMemo::TMemo() : TWinControl(NewWidget<QPlainTextEdit>()) {}

void TMemo::SetScrollBars(TScrollStyle value) {
  FScrollBars = value;
  QPlainTextEdit* editor = EditorOf(this);
  if (!editor) return;
  bool horizontal = value == ssHorizontal || value == ssBoth;
  bool vertical = value == ssVertical || value == ssBoth;
  editor->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  editor->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  // Lines wrap at the widget's width unless there is a horizontal bar to scroll them with:
  // ssVertical wraps, ssBoth does not.
  editor->setLineWrapMode(horizontal ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

int TMemoLines::Count() const {
  QPlainTextEdit* editor = EditorOf(FOwner);
  // A Qt document has one block even without text, so an empty memo must be told apart to count 0.
  // Blocks are paragraphs: a wrapped line counts once.
  if (!editor || editor->document()->isEmpty()) return 0;
  return editor->document()->blockCount();
}
std::string TMemoLines::Strings(int index) const {
  QPlainTextEdit* editor = EditorOf(FOwner);
  if (!editor || index < 0 || index >= Count()) return std::string();
  return FromQt(editor->document()->findBlockByNumber(index).text());
}
void TMemoLines::Add(const std::string& value) {
  if (QPlainTextEdit* editor = EditorOf(FOwner)) editor->appendPlainText(ToQt(value));
}
void TMemoLines::Clear() {
  if (QPlainTextEdit* editor = EditorOf(FOwner)) editor->clear();
}
std::string TMemoLines::Text() const {
  std::string text;
  // Every line gets a line feed, the last one too: lines a and b give "a\nb\n", and an empty memo
  // gives "".
  for (int i = 0, n = Count(); i < n; ++i) text += Strings(i) + "\n";
  return text;
}

// ---- TStatusBar --------------------------------------------------------

TStatusBar::TStatusBar() : TWinControl(NewWidget<QStatusBar>()) {
  auto* bar = static_cast<QStatusBar*>(Handle());
  bar->setSizeGripEnabled(false);
  // AlignControls takes a bottom control's height from the widget, so it is fixed here before the
  // bar is ever shown.
  bar->setFixedHeight(bar->sizeHint().height() + 4);
  SetAlign(alBottom);
}

namespace {
// The status bars whose last Repaint() was skipped; main thread only.
std::vector<TStatusBar*>& PendingStatusBars() {
  static std::vector<TStatusBar*> bars;
  return bars;
}
}  // namespace

TStatusBar::~TStatusBar() {
  auto& pending = PendingStatusBars();
  // A bar left in the list would be painted by PaintPending after its death.
  pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
  // The labels go first, while their panels can still hear of it.
  for (TStatusPanel* p : FPanels) delete p->FLabel;
  // The labels had to go before this: ~TControl later deletes the Qt bar with any labels left in
  // it, and their destroyed signals would write into freed panels.
  for (TStatusPanel* p : FPanels) delete p;
}

void TStatusBar::Repaint() {
  // FPainted lets the first call through, as FLastPaint means nothing before it. Later calls
  // within kStatusRepaintInterval of the last paint are only noted.
  if (FPainted && std::chrono::steady_clock::now() - FLastPaint < kStatusRepaintInterval) {
    // FPending keeps a bar from being listed twice, however many repaints are skipped.
    if (!FPending) PendingStatusBars().push_back(this);
    FPending = true;
    return;
  }
  PaintNow();
}

void TStatusBar::PaintNow() {
  // Taken off the list even if the widget is gone, since the loop in PaintPending ends only when
  // the list is empty.
  if (FPending) {
    auto& pending = PendingStatusBars();
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
    FPending = false;
  }
  TWinControl::Repaint();
  // Taken after painting, so the interval counts from the end of the paint and a slow one does not
  // use it up.
  FLastPaint = std::chrono::steady_clock::now();
  FPainted = true;
}

void TStatusBar::PaintPending() {
  // PaintNow takes each bar off the list.
  while (!PendingStatusBars().empty()) PendingStatusBars().back()->PaintNow();
}

// A negative index becomes a huge size_t, so at() throws std::out_of_range for it as for one past
// the end.
TStatusPanel& TStatusBar::Panels(int index) { return *FPanels.at(static_cast<size_t>(index)); }

TStatusPanel& TStatusBar::AddPanel() {
  auto* label = new QLabel;
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setFixedWidth(50);
  if (auto* bar = static_cast<QStatusBar*>(Handle())) bar->addWidget(label);
  // Panels are allocated singly and the vector holds pointers, so a returned reference stays valid
  // as more panels are added.
  FPanels.push_back(new TStatusPanel(label));
  return *FPanels.back();
}

TStatusPanel::TStatusPanel(QWidget* label) : FLabel(label) {
  QObject::connect(label, &QObject::destroyed, [this] { FLabel = nullptr; });
}
std::string TStatusPanel::Text() const {
  return FLabel ? FromQt(static_cast<QLabel*>(FLabel)->text()) : std::string();
}
void TStatusPanel::SetText(const std::string& value) {
  if (FLabel) static_cast<QLabel*>(FLabel)->setText(ToQt(value));
}
int TStatusPanel::Width() const { return FLabel ? FLabel->width() : 0; }
void TStatusPanel::SetWidth(int value) {
  if (FLabel) FLabel->setFixedWidth(value);
}

// ---- Event boundary ----------------------------------------------------

void SetEventExceptionHandler(TEventExceptionHandler handler) {
  // An empty handler is allowed: exceptions are then reported on stderr.
  EventExceptionHandler() = std::move(handler);
}

void RunEventHandler(const std::function<void()>& handler) {
  // Whatever the handler left in a status bar is shown before Qt goes on.
  struct TPaintPending {
    // A destructor does this so that it happens on every way out, including the early return, and
    // after an exception has been dealt with.
    ~TPaintPending() { TStatusBar::PaintPending(); }
  } paintPending;
  try {
    handler();
  } catch (...) {
    // Qt must never see an exception: it is handled here, on the event boundary.
    TEventExceptionHandler h = EventExceptionHandler();
    // h is a copy, so it stays alive even if it installs another handler while running.
    if (h) {
      try {
        // Called inside the catch block, so the handler can rethrow the current exception to
        // inspect it.
        h();
        return;
      } catch (...) {
      }
    }
    try {
      // Reached without a handler or when the handler itself threw. That second exception is
      // finished by now, so this rethrows the original one, and its message is printed.
      throw;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "unknown exception\n");
    }
  }
}

}  // namespace vex

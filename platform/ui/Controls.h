// Controls of the user-interface layer: a small framework of visual controls
// over Qt Widgets (Qt stays inside the platform .cpp files; only the opaque
// QWidget handle is named here).
//
// A control object owns its Qt widget. Its parent (a TWinControl) only lists
// it for layout: the owner of the control object (usually the form, holding
// it as a member) decides its lifetime. A widget that Qt destroys with its
// parent first leaves the control with a null Handle(), so the order in which
// a form's members are destroyed does not matter. All controls live on the
// main thread. Handlers that raise are caught at the event boundary and
// handed to the event-exception handler (the application installs its own).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Metaclass.h"
#include "Persistent.h"  // TNotifyEvent

class QWidget;

namespace vex {

class TControl;
class TWinControl;

// Where a control sits in its parent's client area: alTop, alBottom, alLeft
// and alRight take a strip of the space the earlier ones left (in that order
// of kinds, and in the order the controls were given their parent within a
// kind), alClient takes what remains, alNone keeps the control's own bounds.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TControl : public TObject {
  VEX_CLASS(TControl, TObject)

 public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // The Qt widget (null once Qt has destroyed it with its parent).
  QWidget* Handle() const { return FHandle; }

  TWinControl* Parent() const { return FParent; }
  void SetParent(TWinControl* parent);

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign value);

  // Visible is the control's own flag: a visible control of a hidden parent
  // stays Visible() and appears with its parent.
  bool Visible() const;
  void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  bool Enabled() const;
  void SetEnabled(bool value);

  // The tool tip shown over the control.
  std::string Hint() const;
  void SetHint(const std::string& value);

  // Paints the control now (a handler that holds the thread still shows progress).
  virtual void Repaint();

 protected:
  explicit TControl(QWidget* handle);

 private:
  friend class TWinControl;
  QWidget* FHandle;
  TWinControl* FParent = nullptr;
  TAlign FAlign = alNone;
};

// A control that can hold other controls and take the focus.
class TWinControl : public TControl {
  VEX_CLASS(TWinControl, TControl)

 public:
  ~TWinControl() override;

  bool TabStop() const;
  void SetTabStop(bool value);

  // Places the aligned children in the client area; runs on every resize and
  // whenever a child's alignment, size or visibility changes.
  void AlignControls();

 protected:
  explicit TWinControl(QWidget* handle);
  // The widget that holds the children (the control's own by default).
  virtual QWidget* ClientWidget() const { return Handle(); }

 private:
  friend class TControl;
  std::vector<TControl*> FControls;  // children, in the order they were given this parent
};

// A raised panel that groups controls.
class TPanel : public TWinControl {
  VEX_CLASS(TPanel, TWinControl)

 public:
  TPanel();
};

// A frame with a caption around a group of controls.
class TGroupBox : public TWinControl {
  VEX_CLASS(TGroupBox, TWinControl)

 public:
  TGroupBox();
  std::string Caption() const;
  void SetCaption(const std::string& value);
};

class TLabel : public TControl {
  VEX_CLASS(TLabel, TControl)

 public:
  TLabel();
  std::string Caption() const;
  void SetCaption(const std::string& value);
};

// A push button with a caption (and room for a glyph; none is drawn).
class TBitBtn : public TWinControl {
  VEX_CLASS(TBitBtn, TWinControl)

 public:
  TBitBtn();
  std::string Caption() const;
  void SetCaption(const std::string& value);
  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent value) { FOnClick = std::move(value); }
  // Clicks the button as the user would: nothing happens while it is disabled.
  void Click();

 private:
  TNotifyEvent FOnClick;
};

// A one-line edit box.
class TEdit : public TWinControl {
  VEX_CLASS(TEdit, TWinControl)

 public:
  TEdit();
  std::string Text() const;
  void SetText(const std::string& value);
  bool ReadOnly() const;
  void SetReadOnly(bool value);
};

// Radio buttons with the same parent exclude each other.
class TRadioButton : public TWinControl {
  VEX_CLASS(TRadioButton, TWinControl)

 public:
  TRadioButton();
  std::string Caption() const;
  void SetCaption(const std::string& value);
  bool Checked() const;
  void SetChecked(bool value);
};

class TListBox;
class TMemo;

// The lines of a list box.
class TListBoxItems {
 public:
  int Count() const;
  std::string Strings(int index) const;
  void Add(const std::string& value);
  void Clear();

 private:
  friend class TListBox;
  explicit TListBoxItems(TListBox* owner) : FOwner(owner) {}
  TListBox* FOwner;
};

class TListBox : public TWinControl {
  VEX_CLASS(TListBox, TWinControl)

 public:
  TListBox();
  TListBoxItems& Items() { return FItems; }
  const TListBoxItems& Items() const { return FItems; }
  // The selected line, -1 when none.
  int ItemIndex() const;
  void SetItemIndex(int value);

 private:
  TListBoxItems FItems{this};
};

// The lines of a memo. A memo whose text is empty has no lines (so an empty
// line added to an empty memo is not counted).
class TMemoLines {
 public:
  int Count() const;
  std::string Strings(int index) const;
  void Add(const std::string& value);
  void Clear();
  // All lines, each followed by a line break.
  std::string Text() const;

 private:
  friend class TMemo;
  explicit TMemoLines(TMemo* owner) : FOwner(owner) {}
  TMemo* FOwner;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text box.
class TMemo : public TWinControl {
  VEX_CLASS(TMemo, TWinControl)

 public:
  TMemo();
  TMemoLines& Lines() { return FLines; }
  const TMemoLines& Lines() const { return FLines; }
  // Scroll bars always shown; a memo with a horizontal bar does not wrap lines.
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle value);

 private:
  TMemoLines FLines{this};
  TScrollStyle FScrollBars = ssNone;
};

class TStatusBar;

// One panel of a status bar: a fixed width and a text.
class TStatusPanel {
 public:
  std::string Text() const;
  void SetText(const std::string& value);
  int Width() const;
  void SetWidth(int value);

 private:
  friend class TStatusBar;
  explicit TStatusPanel(QWidget* label);
  QWidget* FLabel;
};

// A status bar along the bottom of its parent, with panels left to right.
//
// A handler that holds the thread may set a panel's text and repaint for
// every item it works on; painting each time would cost more than the work.
// Repaint() therefore paints at once only when the previous synchronous paint
// is at least kStatusRepaintInterval old, and otherwise leaves the bar marked
// as pending: the next Repaint() after the interval paints the text of that
// moment, and the event boundary (RunEventHandler) paints every pending bar
// before control returns to the event loop, so the last text is always shown.
class TStatusBar : public TWinControl {
  VEX_CLASS(TStatusBar, TWinControl)

 public:
  static constexpr std::chrono::milliseconds kStatusRepaintInterval{15};

  TStatusBar();
  ~TStatusBar() override;
  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  TStatusPanel& Panels(int index);
  TStatusPanel& AddPanel();

  void Repaint() override;
  // Paints the bars whose last Repaint() was skipped (main thread).
  static void PaintPending();

 private:
  void PaintNow();

  std::vector<TStatusPanel*> FPanels;
  std::chrono::steady_clock::time_point FLastPaint{};  // of the last synchronous paint
  bool FPainted = false;                               // FLastPaint is set
  bool FPending = false;                               // a Repaint() was skipped since
};

// Handler of an exception that escapes an event handler; called inside the
// catch block, so it may rethrow with `throw;` to learn the error. Without
// one the message goes to the standard error stream.
using TEventExceptionHandler = std::function<void()>;
void SetEventExceptionHandler(TEventExceptionHandler handler);
// Runs an event handler, handing an escaping exception to the handler above;
// then paints the status bars whose last repaint the handler left pending.
void RunEventHandler(const std::function<void()>& handler);

}  // namespace vex

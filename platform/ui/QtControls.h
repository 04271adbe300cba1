// Qt widget classes behind the containers of Controls.h; included only by the
// platform .cpp files. A container's widget lays its aligned children out
// again whenever it is resized.
#pragma once

#include <QResizeEvent>
#include <QWidget>

#include "Controls.h"

namespace vex {

template <class TBase>
class TAligningWidget : public TBase {
 public:
  using TBase::TBase;
  void SetOwner(TWinControl* owner) { FOwner = owner; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    TBase::resizeEvent(event);
    if (FOwner) FOwner->AlignControls();
  }

 private:
  TWinControl* FOwner = nullptr;
};

}  // namespace vex

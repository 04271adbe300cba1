// Object types: attributes, attribute paths, object types and object values,
// and the storage's access to child fields through the object value held in
// the top-level field's slot.
#include "Collation.h"
#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "SysUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// TAttribute

TAttribute::~TAttribute() {
  if (FObjectType != nullptr) FObjectType->Release();
}

// Each attribute holds one reference on its object type, given back in the destructor. The early
// return for the same value matters: releasing first could drop the last reference and free the
// very type about to be stored.
void TAttribute::SetObjectType(TObjectType* value) {
  if (value == FObjectType) return;
  if (FObjectType != nullptr) FObjectType->Release();
  FObjectType = value;
  if (FObjectType != nullptr) FObjectType->AddRef();
}

// ---------------------------------------------------------------------------
// TAttributeChain

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int index)
    : FAttribute(attribute), FIndex(index), FPrev(prev) {
  // Links are kept in both directions, so a new step only has to be given its predecessor; it is
  // appended after it.
  if (prev != nullptr) prev->FNext = this;
}

// The neighbours are unlinked first, so each one frees only its own side.
TAttributeChain::~TAttributeChain() {
  // Deleting any one step deletes the whole chain, in both directions. The links are copied to
  // locals because the fields are cleared before the recursive deletes start.
  TAttributeChain* prev = FPrev;
  TAttributeChain* next = FNext;
  FPrev = nullptr;
  FNext = nullptr;
  if (prev != nullptr) {
    prev->FNext = nullptr;
    delete prev;
  }
  if (next != nullptr) {
    next->FPrev = nullptr;
    delete next;
  }
}

TAttributeChain* TAttributeChain::First() {
  TAttributeChain* step = this;
  while (step->FPrev != nullptr) step = step->FPrev;
  return step;
}

TAttributeChain* TAttributeChain::Last() {
  TAttributeChain* step = this;
  while (step->FNext != nullptr) step = step->FNext;
  return step;
}

// The text starts at this step, not at the head, so call it on the first step to get the full
// path. Steps with an index print as "[2]" and their attribute name is left out, giving for
// example PHONES[2].NUM.
std::string TAttributeChain::GetPathText() const {
  std::string text = FAttribute->Name();
  for (const TAttributeChain* step = FNext; step != nullptr; step = step->FNext) {
    if (step->FIndex >= 0)
      text += "[" + std::to_string(step->FIndex) + "]";
    else
      text += "." + step->FAttribute->Name();
  }
  return text;
}

// ---------------------------------------------------------------------------
// TObjectType

TObjectType::~TObjectType() { ClearAttributes(); }

// Path syntax: steps separated by "."; an array element is its index in
// square brackets right after its array attribute, optionally followed by
// "." and the next step. Names compare upper-cased.
std::unique_ptr<TAttributeChain> TObjectType::FindAttributeChain(const std::string& name) {
  // Resolves one step per pass and returns the last step, or null on any failure. "Phones[2].Num"
  // is consumed as PHONES, then [2], then NUM, each looked up in the object type of the step
  // before.
  std::string s = Utf8UpperCase(name);
  std::unique_ptr<TAttributeChain> last;
  TObjectType* type = this;
  for (;;) {
    s = TrimLeft(s);
    int index = -1;
    const size_t dot = s.find('.');
    const size_t bracket = s.find('[');
    const bool hasDot = dot != std::string::npos;
    const bool hasBracket = bracket != std::string::npos;
    std::string stepName;
    if (!s.empty() && s[0] == '[') {
      const size_t close = s.find(']');
      if (close == std::string::npos) return nullptr;
      if (!TryStrToInt(s.substr(1, close - 1), index)) return nullptr;
      // An index step resolves to the attribute named ELEMENT in the array's type; the number
      // itself is kept only in the chain step.
      stepName = "ELEMENT";
      s = s.substr(close + 1);
      if (!s.empty() && s[0] == '.') s = s.substr(1);
    } else if (hasDot && (!hasBracket || dot < bracket)) {
      stepName = s.substr(0, dot);
      s = s.substr(dot + 1);
    } else if (!hasBracket) {
      stepName = s;
    } else {
      stepName = s.substr(0, bracket);
      s = s.substr(bracket);
    }
    TAttribute* attribute = nullptr;
    if (type != nullptr) {
      for (int i = 0; i < type->AttributeCount() && attribute == nullptr; ++i)
        if (Utf8UpperCase(type->GetAttributes(i)->Name()) == stepName)
          attribute = type->GetAttributes(i);
    }
    // Leaving early leaks nothing, since the last step owns all those before it through its
    // destructor.
    if (attribute == nullptr) return nullptr;
    auto* step = new TAttributeChain(attribute, last.release(), index);
    last.reset(step);
    // With a dot still ahead, this step must be of a type that can have children. The range test
    // relies on the order of the data type constants from dtObject to dtTable.
    if (hasDot && (attribute->DataType() < dtObject || attribute->DataType() > dtTable))
      return nullptr;
    type = attribute->ObjectType();
    // The flags describe the text before this step was cut off, while s is what remains. For "[2]"
    // the bracket was seen but s is now empty, so the loop ends.
    if (!(hasDot || (hasBracket && !s.empty()))) break;
  }
  return last;
}

TAttribute* TObjectType::FindAttribute(const std::string& name) {
  // The chain is freed on return, but the attribute stays valid because steps do not own their
  // attributes.
  std::unique_ptr<TAttributeChain> last = FindAttributeChain(name);
  return last ? last->Attribute() : nullptr;
}

TAttribute* TObjectType::GetAttribute(const std::string& name) {
  TAttribute* attribute = FindAttribute(name);
  if (attribute == nullptr) throw Exception(Format("Attribute %s not found", {name}));
  return attribute;
}

std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(const std::string& name) {
  std::unique_ptr<TAttributeChain> last = FindAttributeChain(name);
  if (!last) throw Exception(Format("Attribute %s not found", {name}));
  // Callers get the head, whereas the search returns the tail. Either end can own the chain, so
  // the tail pointer must let go before the head is wrapped, or the steps would be freed twice.
  TAttributeChain* first = last->First();
  last.release();
  return std::unique_ptr<TAttributeChain>(first);
}

// ---------------------------------------------------------------------------
// TDBObject

TDBObject::~TDBObject() {
  if (FObjectType != nullptr) FObjectType->Release();
}

void TDBObject::SetObjectType(TObjectType* value) {
  // Same reference rule as in TAttribute: take one on the new type, give back the one on the old.
  if (value == FObjectType) return;
  if (FObjectType != nullptr) FObjectType->Release();
  FObjectType = value;
  if (FObjectType != nullptr) FObjectType->AddRef();
}

void TDBObject::GetAttributeValue(const std::string& name, void*& attrBuf, bool& isBlank,
                                  bool& nativeBuffer) {
  (void)name;
  // This implementation has no attribute storage: reads give a blank value with no buffer, and
  // SetAttributeValue ignores the write.
  attrBuf = nullptr;
  isBlank = true;
  nativeBuffer = true;
}

void TDBObject::SetAttributeValue(const std::string& name, const void* valuePtr) {
  (void)name, (void)valuePtr;
}

bool TDBObject::GetAttrIsNull(const std::string& name) {
  (void)name;
  return true;
}

// ---------------------------------------------------------------------------
// Child fields of object values (TData)

namespace {

// The object value in the slot of the field's top-level ancestor, nil when
// that field holds none.
TDBObject* TopLevelObject(TFieldDesc* field, void* recBuf) {
  // Only the top-level field's offset is used to find the slot, however deep the child is nested.
  TFieldDesc* top = field;
  while (top->ParentField() != nullptr) top = top->ParentField();
  // Without this test the bytes of an ordinary field would be taken for a pointer.
  if (!top->IsObject()) return nullptr;
  void* handle = Marshal::ReadIntPtr(static_cast<char*>(recBuf) + top->Offset());
  // The cast yields null both for an empty slot and for a shared object of another kind, so
  // callers must check the result.
  return dynamic_cast<TDBObject*>(static_cast<TSharedObject*>(handle));
}

}  // namespace

void TData::GetChildFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf, bool& isBlank,
                             bool& nativeBuffer) {
  // The outputs are set first so that a missing object value reads as blank.
  fieldBuf = nullptr;
  isBlank = true;
  nativeBuffer = true;
  if (TDBObject* obj = TopLevelObject(field, recBuf))
    obj->GetAttributeValue(GetChildFieldPath(field), fieldBuf, isBlank, nativeBuffer);
}

bool TData::GetChildFieldIsNull(void* recBuf, TFieldDesc* field) {
  TDBObject* obj = TopLevelObject(field, recBuf);
  return obj == nullptr || obj->GetAttrIsNull(GetChildFieldPath(field));
}

void TData::PutChildField(TFieldDesc* field, void* recBuf, const void* source) {
  // The child is addressed by its path within the object value. With no object in the slot nothing
  // is written, and none is created here.
  if (TDBObject* obj = TopLevelObject(field, recBuf))
    obj->SetAttributeValue(GetChildFieldPath(field), source);
}

}  // namespace vex

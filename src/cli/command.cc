#include "cli/command.h"

namespace qf::cli {

namespace {

Option Make(std::string name, OptionKind kind, std::string usage) {
  Option o;
  o.name = std::move(name);
  o.kind = kind;
  o.usage = std::move(usage);
  return o;
}

}  // namespace

Option Option::String(std::string name, std::string usage, std::string default_text) {
  Option o = Make(std::move(name), OptionKind::kString, std::move(usage));
  o.default_text = std::move(default_text);
  return o;
}
Option Option::StringArray(std::string name, std::string usage) {
  return Make(std::move(name), OptionKind::kStringArray, std::move(usage));
}
Option Option::Ints(std::string name, std::string usage) {
  return Make(std::move(name), OptionKind::kInts, std::move(usage));
}
Option Option::Int64(std::string name, std::string usage) {
  return Make(std::move(name), OptionKind::kInt64, std::move(usage));
}
Option Option::Bool(std::string name, std::string usage) {
  return Make(std::move(name), OptionKind::kBool, std::move(usage));
}

Command::Command(std::string use_text, std::string summary_text, std::string long_text)
    : use(std::move(use_text)), summary(std::move(summary_text)), long_help(std::move(long_text)) {}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent = this;
  children.push_back(std::move(child));
  return *children.back();
}

std::string_view Command::Name() const {
  std::string_view u = use;
  size_t sp = u.find(' ');
  return sp == std::string_view::npos ? u : u.substr(0, sp);
}

std::string Command::Path() const {
  if (parent == nullptr) return std::string(Name());
  std::string p = parent->Path();
  p += ' ';
  p += Name();
  return p;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

Command* Command::FindChild(std::string_view name) const {
  for (const auto& c : children) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

bool Command::IsAvailable() const {
  if (hidden) return false;
  if (parent != nullptr && parent->parent == nullptr && Name() == "help") return false;
  return Runnable() || HasAvailableChildren();
}

bool Command::HasAvailableChildren() const {
  for (const auto& c : children) {
    if (c->IsAvailable()) return true;
  }
  return false;
}

namespace {

bool Contains(const std::vector<const Option*>& list, std::string_view name) {
  for (const Option* o : list) {
    if (o->name == name) return true;
  }
  return false;
}

}  // namespace

std::vector<const Option*> OwnOptions(const Command& cmd) {
  std::vector<const Option*> out;
  out.reserve(cmd.options.size() + cmd.persistent_options.size());
  for (const Option& o : cmd.options) out.push_back(&o);
  for (const Option& o : cmd.persistent_options) {
    if (!Contains(out, o.name)) out.push_back(&o);
  }
  return out;
}

std::vector<const Option*> InheritedOptions(const Command& cmd) {
  std::vector<const Option*> own = OwnOptions(cmd);
  std::vector<const Option*> out;
  for (const Command* p = cmd.parent; p != nullptr; p = p->parent) {
    for (const Option& o : p->persistent_options) {
      if (!Contains(own, o.name) && !Contains(out, o.name)) out.push_back(&o);
    }
  }
  return out;
}

Option HelpOption(const Command& cmd) {
  Option o = Option::Bool("help", "help for " + std::string(cmd.Name()));
  o.shorthand = 'h';
  return o;
}

Context::Context(Command& cmd) : command_(&cmd), help_option_(HelpOption(cmd)) {
  std::vector<const Option*> own = OwnOptions(cmd);
  std::vector<const Option*> inherited = InheritedOptions(cmd);
  values_.reserve(own.size() + inherited.size() + 1);
  auto add = [this](const Option* o) {
    Value v;
    v.option = o;
    if (o->kind == OptionKind::kString) v.text = o->default_text;
    values_.push_back(std::move(v));
  };
  for (const Option* o : own) add(o);
  for (const Option* o : inherited) add(o);
  if (!Contains(own, "help")) add(&help_option_);
}

Context::Value* Context::Find(std::string_view name) {
  for (Value& v : values_) {
    if (v.option->name == name) return &v;
  }
  return nullptr;
}

const Context::Value* Context::Find(std::string_view name) const {
  for (const Value& v : values_) {
    if (v.option->name == name) return &v;
  }
  return nullptr;
}

Context::Value* Context::FindShorthand(char letter) {
  for (Value& v : values_) {
    if (v.option->shorthand != 0 && v.option->shorthand == letter) return &v;
  }
  return nullptr;
}

namespace {
const std::string kEmptyText;
const std::vector<std::string> kEmptyTexts;
const std::vector<int64_t> kEmptyInts;
}  // namespace

const std::string& Context::GetString(std::string_view name) const {
  const Value* v = Find(name);
  return v && v->option->kind == OptionKind::kString ? v->text : kEmptyText;
}

bool Context::GetBool(std::string_view name) const {
  const Value* v = Find(name);
  return v && v->option->kind == OptionKind::kBool && v->flag;
}

const std::vector<std::string>& Context::GetStringList(std::string_view name) const {
  const Value* v = Find(name);
  return v && v->option->kind == OptionKind::kStringArray ? v->texts : kEmptyTexts;
}

const std::vector<int64_t>& Context::GetIntList(std::string_view name) const {
  const Value* v = Find(name);
  return v && v->option->kind == OptionKind::kInts ? v->ints : kEmptyInts;
}

int64_t Context::GetInt64(std::string_view name) const {
  const Value* v = Find(name);
  return v && v->option->kind == OptionKind::kInt64 ? v->number : 0;
}

bool Context::Changed(std::string_view name) const {
  const Value* v = Find(name);
  return v && v->changed;
}

}  // namespace qf::cli

/*
 * Builds a tree of commands, some made only on demand, and works out which options and values one
 * command sees. Each child record holds a name with either a finished command or a maker; lookups
 * and listings go through Made, which builds the command at first need and links it to its parent.
 * Option inheritance follows those parent links upward, so a command must be attached before a
 * Context is built for it. The Context then holds one value record per accepted option.
 */
#include "cli/command.h"

#include <cstdlib>

#include "platform/console.h"

namespace qf::cli {

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent = this;
  std::string_view name = child->Name();
  children_.push_back({name, nullptr, std::move(child)});
  // The reference survives later growth of children_: the vector moves the owning pointers, not
  // the commands.
  return *children_.back().cmd;
}

void Command::AddCommand(StaticText name, CommandMaker make) {
  children_.push_back({name, make, nullptr});
}

Command& Command::Made(const Child& child) const {
  if (child.cmd == nullptr) {
    child.cmd = child.make();
    if (child.cmd->Name() != child.name) {
      platform::WriteErr("internal error: the subcommand registered as " + std::string(child.name) +
                         " is named " + std::string(child.cmd->Name()) + "\n");
      std::abort();
    }
    // Linked before the availability check: with a null parent the child would pass for a root,
    // and a subcommand of its own registered as "help" would not be counted.
    child.cmd->parent = const_cast<Command*>(this);
    // HasAvailableChildren counts a command registered by name without
    // making it.
    if (child.cmd->hidden || !(child.cmd->Runnable() || child.cmd->HasAvailableChildren())) {
      platform::WriteErr("internal error: the subcommand registered as " + std::string(child.name) +
                         " is not shown in help lists\n");
      std::abort();
    }
  }
  return *child.cmd;
}

std::vector<Command*> Command::Children() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const Child& c : children_) out.push_back(&Made(c));
  return out;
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

Command& Command::Root() {
  Command* c = this;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

std::string Command::LongHelp() const {
  std::string out;
  AppendLongHelp(out);
  return out;
}

void Command::AppendLongHelp(std::string& out) const {
  if (make_long_help != nullptr) {
    out += make_long_help(*this);
  } else {
    out += long_help;
  }
}

// Compares registered names, so a miss makes nothing and a hit makes only the match.
Command* Command::FindChild(std::string_view name) const {
  for (const Child& c : children_) {
    if (c.name == name) return &Made(c);
  }
  return nullptr;
}

bool Command::IsAvailable() const {
  if (hidden) return false;
  if (parent != nullptr && parent->parent == nullptr && Name() == "help") return false;
  return Runnable() || HasAvailableChildren();
}

bool Command::HasAvailableChildren() const {
  for (const Child& c : children_) {
    if (c.cmd == nullptr) {
      // Registered by name, so shown (Made checks it): no need to make it,
      // unless it is the root's help command, which is never counted.
      if (parent != nullptr || c.name != "help") return true;
    } else if (c.cmd->IsAvailable()) {
      return true;
    }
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
  for (const Option* o : cmd.options) out.push_back(o);
  for (const Option* o : cmd.persistent_options) {
    // A local option wins over a persistent one of the same name.
    if (!Contains(out, o->name)) out.push_back(o);
  }
  return out;
}

std::vector<const Option*> InheritedOptions(const Command& cmd) {
  std::vector<const Option*> own = OwnOptions(cmd);
  std::vector<const Option*> out;
  // Walks from the parent to the root, so the nearest option wins. If the parent and the root both
  // have a persistent "quiet", only the parent's is listed.
  for (const Command* p = cmd.parent; p != nullptr; p = p->parent) {
    for (const Option* o : p->persistent_options) {
      if (!Contains(own, o->name) && !Contains(out, o->name)) out.push_back(o);
    }
  }
  return out;
}

Option HelpOption(const Command& cmd, std::string& usage) {
  usage = "help for ";
  usage += cmd.Name();
  Option o;
  o.name = "help";
  o.kind = OptionKind::kBool;
  // A view into the caller's string, so it is taken only once the text is complete; changing that
  // string later would invalidate it.
  o.usage = usage;
  o.shorthand = 'h';
  return o;
}

// help_usage_ is declared before help_option_ and so already constructed when HelpOption writes to
// it; swapping the two members would break this.
Context::Context(Command& cmd) : command_(&cmd), help_option_(HelpOption(cmd, help_usage_)) {
  std::vector<const Option*> own = OwnOptions(cmd);
  std::vector<const Option*> inherited = InheritedOptions(cmd);
  values_.reserve(own.size() + inherited.size() + 1);
  auto add = [this](const Option* o) {
    Value v;
    v.option = o;
    // Other kinds start from the empty, zero or false members of Value.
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

// Matches by address, not by name: a descriptor hidden by a nearer option of the same name is not
// found and aborts.
const Context::Value& Context::Of(const Option& option) const {
  for (const Value& v : values_) {
    if (v.option == &option) return v;
  }
  platform::WriteErr("internal error: " + command_->Path() + " reads --" +
                     std::string(option.name) + ", an option it does not have\n");
  std::abort();
}

bool Context::HelpRequested() const {
  // A command's own "help" option may be of another kind, in which case it never counts as a
  // request for help.
  const Value* v = Find("help");
  return v != nullptr && v->option->kind == OptionKind::kBool && v->flag;
}

}  // namespace qf::cli

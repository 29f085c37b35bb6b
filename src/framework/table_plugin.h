#pragma once
#include <string>
#include <vector>

#include "framework/command_args.h"
#include "framework/plugin.h"

namespace vorn::kiln {

// A plugin that is one name and a table of commands: it answers the table's commands and
// lists their names.
class TablePlugin : public Plugin {
public:
    TablePlugin(std::string name, CommandTable commands) : name_(std::move(name)), commands_(std::move(commands)) {}
    std::string name() const override { return name_; }
    bool handle(const std::string& command, const Invoke& invoke) override;
    std::vector<std::string> commands() const override;

private:
    std::string name_;
    CommandTable commands_;
};

}

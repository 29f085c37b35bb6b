/*
 * Answers commands by looking them up in the plugin's command table, and lists the table's names
 * in table order.
 */
#include "framework/table_plugin.h"

namespace vorn::kiln {

bool TablePlugin::handle(const std::string& command, const Invoke& invoke) {
    return run_command(commands_, command, invoke);
}

std::vector<std::string> TablePlugin::commands() const {
    std::vector<std::string> names;
    for (const auto& command : commands_) names.emplace_back(command.name);
    return names;
}

}

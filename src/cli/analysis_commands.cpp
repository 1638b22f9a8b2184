#include "cli/cli_command.h"

void registerAnalysisCommands(CliRegistry &)
{
}

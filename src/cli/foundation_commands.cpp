#include "cli/cli_command.h"

void registerFoundationCommands(CliRegistry &)
{
}

#include "cli/cli_command.h"

void registerDuplicateCommands(CliRegistry &)
{
}

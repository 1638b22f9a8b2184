#include "cli/cli_command.h"

void registerGisCommands(CliRegistry &)
{
}

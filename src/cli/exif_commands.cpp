#include "cli/cli_command.h"

void registerExifCommands(CliRegistry &)
{
}

// The `mtsession clean` command that tidies a folder, as every message that
// names it prints it: the folder quoted where its name needs it, so that the
// command works when pasted into the user's shell.
'use strict';

/** The command that tidies `folder`, as the messages give it. */
function cleanCommand(folder) {
  // cmd.exe and PowerShell take a Windows path's backslashes as they are: it
  // needs double quotes only around spaces and the shells' own characters.
  if (process.platform === 'win32') return `mtsession clean ${/[\s&|<>^%;,'`$()]/.test(folder) ? `"${folder}"` : folder}`;
  // POSIX shells take everything between single quotes as it is, but a
  // single quote, which ends the quoted part: it is written as '\''.
  return `mtsession clean ${/^[\w@%+=:,./-]+$/.test(folder) ? folder : `'${folder.replace(/'/g, "'\\''")}'`}`;
}

module.exports = { cleanCommand };

// The `mtsession clean` command that tidies a folder, as every message that
// names it prints it: the folder quoted where its name needs it, so that the
// command works when pasted into the user's shell. This is the command's
// only quoting: messages print it as it is, never inside quotes of their own
// (which would nest with the folder's), and follow it with a space and a
// word, never punctuation, so that where it ends is plain to see.
'use strict';

/**
 * The command that tidies `folder`, as the messages give it.
 * @param {string} folder
 * @param {string} [platform] the system whose shells it is for
 */
function cleanCommand(folder, platform = process.platform) {
  // cmd.exe and PowerShell take a Windows path's backslashes as they are: it
  // needs double quotes only around spaces and the shells' own characters.
  if (platform === 'win32') return `mtsession clean ${/[\s&|<>^%;,'`$()]/.test(folder) ? `"${folder}"` : folder}`;
  // POSIX shells take everything between single quotes as it is, but a
  // single quote, which ends the quoted part: it is written as '\''.
  return `mtsession clean ${/^[\w@%+=:,./-]+$/.test(folder) ? folder : `'${folder.replace(/'/g, "'\\''")}'`}`;
}

/**
 * What every message says of a leftover that a call could not remove
 * (`err`, its error) and that `mtsession clean` in `folder` removes.
 * @param {string} what the leftover, in words ("the lock <path>")
 * @param {Error} err
 * @param {string} folder
 */
function notRemovedText(what, err, folder) {
  return `${what} could not be removed (${err.message}); ${cleanCommand(folder)} removes it`;
}

module.exports = { cleanCommand, notRemovedText };

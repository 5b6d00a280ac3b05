// The names the page proposes to the desktop's save dialog and file writes.

// What the save commands and the platform's dialogs refuse in a name: control characters, path
// separators and the colon, the signs Windows keeps for itself, and the direction overrides that
// make a name read as another.
// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARACTERS = /[\u0000-\u001F\u007F-\u009F/:\\?*|<>"\u202A-\u202E\u2066-\u2069]/gu;
const NAME_BYTES = 255;
const utf8Length = (text: string) => new TextEncoder().encode(text).length;

// The name proposed to the save dialog, made one the desktop accepts: refused characters become
// "_", the extension is lower case, a leading dot or trailing dots and spaces go, and a long name
// is shortened (by whole characters) to 255 UTF-8 bytes with its extension kept. The dialog
// still lets the user rename it.
export function safeFileName(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase().replace(UNSAFE_NAME_CHARACTERS, '') : '';
  const tail = ext === '' ? '' : `.${ext}`;
  let base = (dot > 0 ? name.slice(0, dot) : name).replace(UNSAFE_NAME_CHARACTERS, '_').replace(/^[.\s]+|[.\s]+$/gu, '');
  if (base === '') base = 'result';
  const chars = Array.from(base);
  while (chars.length > 1 && utf8Length(chars.join('') + tail) > NAME_BYTES) chars.pop();
  return chars.join('').replace(/[.\s]+$/u, '') + tail;
}

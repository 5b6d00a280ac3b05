// What must never reach the page's memory of a service's words, let alone the screen:
// credentials in the shapes services and tools write them, addresses, long opaque data and
// control characters. Our own rules read key–value pairs, flags, addresses and Chinese keys; the
// issuers' token shapes are a table in providers.ts; what no rule names but reads as random is
// masked too, while names, paths, times and hashes a user needs stay readable.
import { KEY_PREFIXES, RELAY_HOSTS, TOKEN_FORMS, VOICE_HOSTS, escapeRegExp } from './providers';

// Words that make a key a credential's name, wherever they stand in it: secret_key,
// AWS_SECRET_ACCESS_KEY, sessionToken, openaiApiKey, X-Api-Key, Set-Cookie, --password, :_authToken.
const CREDENTIAL_WORDS = new Set([
  'password', 'passwd', 'pwd', 'passphrase', 'secret', 'secrets', 'token', 'cookie', 'authorization', 'auth',
  'credential', 'credentials', 'apikey', 'signature',
]);
// Words that name a credential only as the last word of a longer key (SMTP_PASS, db.pass,
// connect.sid): alone, "pass: 12" counts tests and "sid" names a user.
// (tk is the shops' token cookie: _m_h5_tk)
const TAIL_CREDENTIAL_WORDS = new Set(['pass', 'sid', 'tk']);
// The same words glued to a name in one word (PGPASSWORD, ACCESSTOKEN, clientsecret, csrftoken):
// only the long ones, so that author, tokens or OLDPWD stay what they are.
// (sessionid and sessid also name the session cookies servers set: JSESSIONID, PHPSESSID.)
const GLUED_CREDENTIAL_WORDS = [
  'password', 'passwd', 'passphrase', 'secret', 'token', 'apikey', 'accesskey', 'accountkey', 'privatekey', 'credential',
  'credentials', 'cookie', 'authorization', 'sessionid', 'sessid', 'sessdata',
];
// 授权码 is the code mail providers give for signing in over SMTP.
const CHINESE_CREDENTIAL_WORDS = ['密码', '口令', '令牌', '密钥', '秘钥', '密匙', '私钥', '授权码', '凭证', '凭据'];
// What joins a Chinese key to its value: 为/是, and the verbs that set one (重置为, 设置为, 改为).
const COPULA = '(?:设置为|重置为|修改为|更改为|变更为|设为|改为|为|是)';
const MEASURING_WORDS = new Set(['count', 'length', 'limit', 'size', 'type', 'ttl', 'usage']);
const CREDENTIAL_PAIRS = [
  ['api', 'key'], ['access', 'key'], ['private', 'key'], ['session', 'id'], ['client', 'key'], ['account', 'key'],
  ['app', 'key'], ['master', 'key'], ['signing', 'key'], ['encryption', 'key'], ['shared', 'key'], ['storage', 'key'],
  ['hmac', 'key'], ['aes', 'key'], ['subscription', 'key'],
];

export function isCredentialKey(key: string): boolean {
  if (CHINESE_CREDENTIAL_WORDS.includes(key)) return true;
  const words = key
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z])([A-Z][a-z])/g, '$1 $2')
    .toLowerCase()
    .split(/[\s_.-]+/)
    .filter((w) => w !== '')
    // (cookie2 is a cookie as much as cookie is)
    .map((w) => (/^[a-z]{4,}[0-9]$/.test(w) ? w.slice(0, -1) : w));
  const lastWord = words[words.length - 1] ?? '';
  // A key that measures or types a credential (token_count, password_length, auth_type) holds none.
  if (MEASURING_WORDS.has(lastWord)) return false;
  if (words.length > 1 && TAIL_CREDENTIAL_WORDS.has(lastWord)) return true;
  if (words.some((w) => CREDENTIAL_WORDS.has(w) || GLUED_CREDENTIAL_WORDS.some((g) => w.endsWith(g)))) return true;
  return CREDENTIAL_PAIRS.some(([a, b]) => words.some((w, i) => w === a && words[i + 1] === b));
}

// A key (bare, quoted, or quoted inside a JSON text escaped once or more; a command-line flag's
// dashes and a config key's leading underscore are part of it) followed by a colon or equals
// sign, ASCII or full-width, or the arrow of a printed hash ("password" => …); Chinese credential
// words count as keys wherever they end a word (数据库密码：…, 访问令牌: …, 密码为：…).
const PAIR_KEY = new RegExp(
  // (a run of backslashes is taken from its start only: tried from each of its backslashes, a long
  // run would be read again from each one)
  `((?:(?<!\\\\)\\\\+)?["']?)((?<![A-Za-z0-9_.-])(?:--?|_)?[A-Za-z][A-Za-z0-9_.-]*|${CHINESE_CREDENTIAL_WORDS.join('|')})\\1${COPULA}?\\s*(?:=>|[:=：＝])\\s*`,
  'g',
);
// The value: quoted with escapes honoured, or one word that may follow an authorization scheme
// (so "Authorization: Basic …" loses its credential and not just its key); a cookie's value is
// every name=value pair it carries.
// Inside a JSON text quoted once more, the value's own escapes are doubled: \\\" is a quote
// inside the value and \" ends it. Chinese quotes and full-width punctuation end a bare value too,
// and so does Chinese text: after "请输入密码：" comes an instruction, not a secret. (A quoted
// value ends before the next opening quote of its kind, so a text of many keys is read once.)
const PAIR_VALUE = /(?:(?:basic|bearer|digest|token|negotiate|ntlm)\s+)?(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|\\"(?:[^"\\]|\\\\\\[\\"]|\\\\[^"\\]|\\[^"\\])*\\"|“[^“”]*”|「[^「」]*」|\[redacted[^[\]]*\]|[^\s,;}\]，；。、）」”\u3400-\u9fff\uf900-\ufaff]+)/iy;
const BARE_WORD = /^[^\s,;}\]，；。、）」”\u3400-\u9fff\uf900-\ufaff"'“「\\]+$/;
const CHINESE_SPACED_KEY = new RegExp(`(${CHINESE_CREDENTIAL_WORDS.join('|')})(${COPULA})?[ \\t\u3000]+(?=[A-Za-z0-9"'“「])`, 'g');
// A key joined to its value by a Chinese copula alone (新密码为Kv8…, AppSecret为…, 授权码是 …).
const COPULA_KEY = new RegExp(`((?<![A-Za-z0-9_.-])[A-Za-z][A-Za-z0-9_.-]*|${CHINESE_CREDENTIAL_WORDS.join('|')})(${COPULA})[ \\t\u3000]*(?=[A-Za-z0-9"'“「])`, 'g');
const SPACED_BARE_VALUE = /[^\s,;}\]，；。、）」”\u3400-\u9fff\uf900-\ufaff]+/y;
const COOKIE_VALUE = /(?:"(?:[^"\\]|\\.)*"|[^\s,;]+(?:;\s*[^\s,;=]+=[^\s,;]*)*)/y;

// A command-line flag that names a credential, with its value after a space (--password pw,
// --api-key "k", --pass pw); a flag that only mentions one (--password-stdin) or has no value is kept.
const SPACED_FLAG = /(?<![A-Za-z0-9_.-])(--[A-Za-z][A-Za-z0-9_.-]*)[ \t]+(?!-)("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s"']+)/g;

function namesCredential(flag: string): boolean {
  const parts = flag.replace(/^-+/, '').split(/[_.-]/);
  const last = (parts[parts.length - 1] ?? '').toLowerCase();
  return CREDENTIAL_WORDS.has(last) || last === 'pass' || (/^(key|secret|token)$/.test(last) && isCredentialKey(parts.slice(-2).join('_')));
}

// The one-letter password flags of the tools that have them (docker login -u ops -p …, sshpass -p …,
// mysql -uroot -p…, redis-cli -a …). Elsewhere -p is a port or "make parents", so it counts only
// after such a tool or a user flag on the same line, and never for a number.
// (the archivers' -p and -P too: 7z x -pSecret, unzip -P secret; a value never starts with a dash,
// so in mysql -u ops -p -h db the -h is the next flag)
const SHORT_FLAG = /(?<![A-Za-z0-9_-])-([pPa])(?:[ \t]+(?!-)|(?=[^\s-]))("[^"\n]*"|'[^'\n]*'|[^\s"']+)/g;
const PASSWORD_TOOLS = /\b(?:sshpass|mysql|mysqldump|mysqladmin|mariadb|login|unzip|zip|7z|7za|7zz|rar|unrar)\b|(?:^|\s)(?:-u|--user(?:name)?)\b/g;
const KEY_TOOLS = /\bredis-cli\b/g;

// Where each tool is named, so each flag looks back at the last one once (a line of a thousand
// flags is read once, not a thousand times).
function toolEnds(text: string, tools: RegExp): number[] {
  return [...text.matchAll(tools)].map((m) => m.index + m[0].length);
}

function redactShortFlags(text: string): string {
  const ends = { p: toolEnds(text, PASSWORD_TOOLS), a: toolEnds(text, KEY_TOOLS) };
  const seen = { p: -1, a: -1 };
  return text.replace(SHORT_FLAG, (whole, given: 'p' | 'P' | 'a', value: string, at: number) => {
    const letter = given === 'a' ? 'a' : 'p';
    const list = ends[letter];
    while (seen[letter] + 1 < list.length && list[seen[letter] + 1]! <= at) seen[letter]++;
    const tool = seen[letter] >= 0 ? list[seen[letter]]! : -1;
    if (tool < 0 || at - tool > 200 || text.slice(tool, at).includes('\n')) return whole;
    if (/^\d+$/.test(value) || value.startsWith('[redacted')) return whole;
    return `-${given} [redacted]`;
  });
}

// The password forms of common tools' command lines: a user and password after a user flag
// (curl -u ops:pw, --user ops:pw, smbclient -U ops%pw; a uid:gid is numbers), openssl's
// pass: argument (env: and file: name where it is), a user and password before an Oracle database
// (sqlplus ops/pw@db), the password after Windows' /user:ops, and a netrc line's password.
const COMMAND_PASSWORDS: Array<[RegExp, string]> = [
  [/((?<![A-Za-z0-9_-])(?:-u|-U|--user|--username)(?:[ \t]+|=)[^\s:%@/"'-][^\s:%@/"']*[:%])(?![0-9]+(?:\s|$))[^\s"']+/g, '$1[redacted]'],
  [/((?<![A-Za-z0-9_-])-pass(?:in|out|word)?[ \t]+pass:)[^\s"']+/g, '$1[redacted]'],
  [/(\b(?:sqlplus|rman|expdp|impdp|sqlldr|exp|imp)[ \t]+(?:-[A-Za-z]+[ \t]+)*[A-Za-z0-9_$#.]+\/)[^\s@/"']+(?=@|\s|$)/gi, '$1[redacted]'],
  [/((?<![A-Za-z0-9_-])\/user:[^\s/]+[ \t]+)(?![/-])[^\s"']+/gi, '$1[redacted]'],
];

function redactCommandPasswords(text: string): string {
  for (const [pattern, mask] of COMMAND_PASSWORDS) text = text.replace(pattern, mask);
  return text;
}

// After a Chinese credential word and a space, a quoted text is its value, and so is one word long
// enough to be a secret that is neither an abbreviation nor a credential's name: in 密钥 ID 不存在,
// 令牌 API 调用失败, 密码 8 位以上 or 请检查 密钥 AccessKey 是否正确 the word is part of the sentence.
function spacedValue(text: string, at: number): boolean {
  if (/["'“「]/.test(text[at] ?? '')) return true;
  SPACED_BARE_VALUE.lastIndex = at;
  const word = SPACED_BARE_VALUE.exec(text)?.[0] ?? '';
  // (a credential pair of its own, 密钥 api_key=…, is masked as that pair, keeping the sentence)
  const pair = /^([A-Za-z][A-Za-z0-9_.-]*)[:=]/.exec(word);
  // (a named standard is no secret: AES-256, SHA1, SM4)
  return word.length >= 4 && !/^[A-Z]{2,5}$/.test(word) && !/^[A-Z]{2,6}-?[0-9]{1,4}$/.test(word) && !isCredentialKey(word) && !(pair && isCredentialKey(pair[1]!));
}

// A word that is a credential's name as services write one (password, api_key, X-Api-Key), not a
// secret that merely ends like one (mytoken).
function namesKey(word: string): boolean {
  return /^[A-Za-z]+(?:[_.-][A-Za-z]+)*$/.test(word) && isCredentialKey(word) && (/[_.-]/.test(word) || CREDENTIAL_WORDS.has(word.toLowerCase()));
}

// The end of a value quoted inside a JSON text escaped twice or more (\\\"…\\\"): the same run of
// backslashes and quote that opened it, not preceded by one more backslash; -1 when it never closes.
function escapedValueEnd(text: string, at: number, quote: string): number {
  for (let from = at + quote.length; ;) {
    const found = text.indexOf(quote, from);
    if (found < 0) return -1;
    if (text[found - 1] !== '\\') return found + quote.length;
    from = found + 1;
  }
}

// Words a key is given to say what is wrong with its value, not a value: refresh_token: expired.
const STATE_WORDS = /^(?:expired|missing|invalid|revoked|required|empty|null|none|undefined|unset|absent|wrong|incorrect|denied|rejected|not_found|malformed|too_short|too_long)[).,!]*$/i;
// The value of an authorization header, whatever its scheme: the scheme's word and the credential
// after it (Splunk <uuid>, OAuth <hex>, Bearer <jwt>).
const AUTHORIZATION_VALUE = /[A-Za-z][A-Za-z0-9._-]*[ \t]+(?:"(?:[^"\\]|\\.)*"|[^\s,;)"']+)/y;
// A passphrase may be words with spaces: it runs to the end of its line.
const PASSPHRASE_VALUE = /[^\n]+/y;
// A YAML block scalar's header (client_secret: >-): the value is on the lines below, indented more.
const BLOCK_HEADER = /^[|>][-+]?[0-9]?$/;
// A value that reads as a secret under a key named only "…key" (HMAC_KEY, Subscription-Key, key):
// hexadecimal or a uuid, or letters with digits; "Primary key: episode_id", "key: C#m" are no secret.
function keyedSecret(value: string): boolean {
  // (a key's value that is a path or a file is a cache or partition key: thumbnails/2026/…/a.jpg)
  return /^[0-9a-fA-F-]{16,}$/.test(value) || (value.length >= 8 && !/[/.]/.test(value) && readsSecret(value));
}

// The end of a YAML block whose header line ends at `at`: every following line indented more than
// the key's own line.
function blockEnd(text: string, keyAt: number, at: number): number {
  const lineStart = text.lastIndexOf('\n', keyAt) + 1;
  const indent = /^[ \t]*/.exec(text.slice(lineStart, keyAt))![0].length;
  let end = at;
  while (text[end] === '\n') {
    const next = text.indexOf('\n', end + 1);
    const line = text.slice(end + 1, next < 0 ? text.length : next);
    if (line.trim() !== '' && /^[ \t]*/.exec(line)![0].length <= indent) break;
    end = next < 0 ? text.length : next;
  }
  return end;
}

function redactCredentialPairs(text: string): string {
  let out = '';
  let last = 0;
  PAIR_KEY.lastIndex = 0;
  for (let m = PAIR_KEY.exec(text); m !== null; m = PAIR_KEY.exec(text)) {
    let start = m.index;
    const lastWord = /(?:^|[_.-]|[a-z](?=[A-Z]))([A-Za-z]+)$/.exec(m[2]!)?.[1]?.toLowerCase() ?? '';
    // (a quoted key "pass" is a password: {"user":…,"pass":…})
    const named = isCredentialKey(m[2]!) || (m[1] !== '' && /^pass$/i.test(m[2]!));
    // A key named only "…key" holds a secret when its value reads as one.
    let keyed = !named && (lastWord === 'key' || /^key$/i.test(m[2]!));
    if (!named) {
      // Two words written with a space ("Secret Key: …", "Account Key = …", "api key: …") are one key.
      const before = /(?<![A-Za-z0-9_.-])([A-Za-z]+) $/.exec(text.slice(Math.max(last, m.index - 24), m.index));
      if (m[1] === '' && before && isCredentialKey(`${before[1]}_${m[2]}`)) {
        start = m.index - before[0].length;
        keyed = false;
      } else if (!keyed) continue;
    }
    const valueAt = m.index + m[0].length;
    let end: number;
    const quote = m[1]!;
    if (/^\\{2,}["']$/.test(quote) && text.startsWith(quote, valueAt)) {
      end = escapedValueEnd(text, valueAt, quote);
      if (end < 0) continue;
    } else {
      const key = m[2]!;
      const pattern = /cookie/i.test(key) ? COOKIE_VALUE : /passphrase$/i.test(key) ? PASSPHRASE_VALUE : PAIR_VALUE;
      let value: RegExpExecArray | null = null;
      if (/authorization$/i.test(key)) {
        AUTHORIZATION_VALUE.lastIndex = valueAt;
        value = AUTHORIZATION_VALUE.exec(text);
        // ("Authorization: missing header" says what is wrong, as one word would)
        if (value && STATE_WORDS.test(value[0].split(/[ \t]/)[0]!)) value = null;
      }
      if (!value) {
        pattern.lastIndex = valueAt;
        value = pattern.exec(text);
      }
      // A key with nothing after it ("请输入密码：") holds no secret.
      if (!value) continue;
      if (STATE_WORDS.test(value[0]) || (keyed && !keyedSecret(value[0]))) {
        PAIR_KEY.lastIndex = valueAt;
        continue;
      }
      end = valueAt + value[0].length;
      if (BLOCK_HEADER.test(value[0])) end = blockEnd(text, m.index, end);
      // A credential word that only says what failed ("Invalid credentials: password = …",
      // "missing secret: api_key") leaves the pair that follows, or the key it names, to be read.
      if (BARE_WORD.test(value[0]) && (/^\s*(?:=>|[:=：＝])/.test(text.slice(end, end + 8)) || namesKey(value[0]))) {
        PAIR_KEY.lastIndex = valueAt;
        continue;
      }
    }
    out += `${text.slice(last, start)}[redacted]`;
    last = end;
    PAIR_KEY.lastIndex = end;
  }
  return out + text.slice(last);
}

// A pair written into a form body or query and encoded once or twice (client_secret%3D…,
// %22password%22%3A%22…%22): its value runs to the encoded separator or quote that ends it.
const ENCODED_PAIR = /(?:(?<![A-Za-z0-9_.-])|(?<=%[0-9A-Fa-f]{2}|%25[0-9A-Fa-f]{2}))([A-Za-z][A-Za-z0-9_.-]*)((?:%(?:25)?22)?)%(?:25)?3[ADad]\2((?:[^\s&%"'<>]|%(?!(?:25)?(?:26|22|2[Cc]|20|7[Dd]))[0-9A-Fa-f]{2})+)/g;

// print_r and var_dump of a PHP array: [password] => value, to the end of its line.
const PHP_PAIR = /\[(["']?)([A-Za-z][A-Za-z0-9_.-]*)\1\]\s*=>\s*([^\n]+)/g;

// Private keys whole, from their opening line to their closing one; one whose end was cut off
// is masked to the end, and one whose opening was cut off loses the lines of key data before its
// closing line (even the short last one, which the long-data rule would leave).
const PEM_BEGIN = /-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY( BLOCK)?-----/g;
const PEM_END = /-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----/g;
const PEM_LINE_CHARACTER = /[A-Za-z0-9+/=\s\\:-]/;

function redactPrivateKeys(text: string): string {
  let out = '';
  let last = 0;
  PEM_BEGIN.lastIndex = 0;
  for (let m = PEM_BEGIN.exec(text); m !== null; m = PEM_BEGIN.exec(text)) {
    PEM_END.lastIndex = m.index + m[0].length;
    const close = PEM_END.exec(text);
    const end = close ? close.index + close[0].length : text.length;
    out += `${text.slice(last, m.index)}[redacted]`;
    last = end;
    PEM_BEGIN.lastIndex = end;
  }
  text = out + text.slice(last);
  // closing lines left without their opening one
  out = '';
  last = 0;
  PEM_END.lastIndex = 0;
  for (let m = PEM_END.exec(text); m !== null; m = PEM_END.exec(text)) {
    let start = m.index;
    while (start > last && PEM_LINE_CHARACTER.test(text[start - 1]!)) start--;
    // the key data starts after the last word that is not part of it
    const blank = text.slice(start, m.index).search(/[A-Za-z0-9+/=]/);
    start += blank < 0 ? m.index - start : blank;
    out += `${text.slice(last, start)}[redacted]`;
    last = m.index + m[0].length;
  }
  return out + text.slice(last);
}

// Whether a run of token characters reads as random rather than as a name: long, with letters
// of both cases and digits, broken into many short pieces (Kv8pLq2xZ… against
// Evening_News_Archive_2026). Hexadecimal runs (hashes, commit and object ids) are left to the
// keys that name them.
function readsRandom(run: string): boolean {
  const body = run.replace(/^[=/_+-]+|[=/_+-]+$/g, '');
  if (body.length < 20 || /^[0-9a-f_-]+$/.test(body) || /^[0-9A-F_-]+$/.test(body)) return false;
  if (!/[a-z]/.test(body) || !/[A-Z]/.test(body) || !/[0-9]/.test(body)) return false;
  const pieces = body.match(/[A-Z]?[a-z]+|[A-Z]+(?![a-z])|[0-9]+/g) ?? [];
  const letters = pieces.reduce((sum, piece) => sum + piece.length, 0);
  return pieces.length >= 6 && letters / pieces.length < 3;
}

// A folder path is read, however long: each of its parts is a name, none random data.
function readsAsPath(run: string): boolean {
  if (!run.includes('/')) return false;
  const parts = run.split('/').filter((part) => part !== '');
  // (dated folders are numbers: …/2026/12/17/…)
  const named = parts.filter((part) => /[A-Za-z]{3}/.test(part));
  return named.length >= 2 && parts.every((part) => part.length < 64 && !readsRandom(part) && (/[A-Za-z]{3}/.test(part) || /^[0-9]{1,4}$/.test(part)));
}

// Ids the service gives to find a request again are no secret, however random they read.
const NAMED_ID = /(?:request|trace|correlation|log|span)[ _-]?id["']?\s*[:=：]\s*["']?$/i;
// A hash (sha256, a commit, an object id) is hexadecimal of a hash's length: readable, unless a
// key named it a secret (a rule before this one took those).
const HASH = /^(?:[0-9a-f]{32}|[0-9a-f]{40}|[0-9a-f]{64}|[0-9a-f]{128}|[0-9A-F]{32}|[0-9A-F]{40}|[0-9A-F]{64}|[0-9A-F]{128})$/;

const TOKEN_RUN = /(?<![A-Za-z0-9_+/=-])[A-Za-z0-9_+/=-]{20,}/g;

function redactOpaqueRuns(text: string): string {
  return text.replace(TOKEN_RUN, (run: string, at: number) => {
    // (a multipart body's boundary is made random so as not to occur in the body, not to be secret)
    if (HASH.test(run) || /^boundary=-*[A-Za-z0-9]+$/.test(run)) return run;
    if (run.length >= 64) return readsAsPath(run) ? run : '[redacted data]';
    if (!readsRandom(run) || NAMED_ID.test(text.slice(Math.max(0, at - 24), at))) return run;
    return '[redacted]';
  });
}

// A user and password before a host without any scheme (root:pw@tcp(db:3306), admin:pw@db:5432);
// the user part starts where its run starts, so a long text without "@" is read once; the
// password may hold an "@" of its own, so it runs to the last one. A time or a ratio before an
// "@" (10:30@Studio-B, 16:9@60fps) and a file name (rundown:final@studio.pdf) are kept.
const SCHEMELESS_USER = /(?<![A-Za-z0-9._%+\\-])(?!mailto:)([A-Za-z0-9._%+-]+):[^\s/:"'<>\\]+@(?=[A-Za-z0-9[(])/gi;
const FILE_NAME_AFTER = /^[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*\.(?:pdf|md|txt|docx?|xlsx?|pptx?|csv|json|zip|mp4|mov|mp3|wav|png|jpe?g|gif|webp)(?![A-Za-z0-9:/(._-])/i;

// a picture or signal format: CAM-03:HDMI@1080p, 16:9@60fps
const MEDIA_FORMAT_AFTER = /^[0-9]+(?:\.[0-9]+)?(?:p|i|fps|hz|khz|k)(?![A-Za-z0-9:/(._-])/i;

function redactSchemelessUsers(text: string): string {
  return text.replace(SCHEMELESS_USER, (whole, user: string, at: number) => {
    const after = text.slice(at + whole.length, at + whole.length + 200);
    if (/^\d+$/.test(user) || FILE_NAME_AFTER.test(after) || MEDIA_FORMAT_AFTER.test(after)) return whole;
    return '[redacted]@';
  });
}

// Only the first 65,536 characters of a text are read and the first 4,096 of what is left are
// kept: the patterns read this much so that a secret that starts before the cut is still
// recognised whole, and no more, so a hostile megabyte costs no more than this.
const SCANNED = 65_536;
const KEPT = 4096;

// Where the last word of a text starts: after its last blank, or, in a text without one, where its
// last run of data characters starts.
function lastWordStart(text: string): number {
  const blank = Math.max(text.lastIndexOf(' '), text.lastIndexOf('\n'), text.lastIndexOf('\t'));
  if (blank >= 0) return blank + 1;
  let start = text.length;
  while (start > 0 && /[A-Za-z0-9_+/=-]/.test(text[start - 1]!)) start--;
  return start;
}

// The first `limit` characters of a text, without the word cut in two there: its part is too short
// to be known for a token or a password, and would show.
export function cutBeforeWord(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const cut = text.slice(0, limit);
  return cut.slice(0, lastWordStart(cut));
}

const BEARER = /Bearer\s+([^\s"',;]+)/gi;
const SPACED_KEY = /(?<![A-Za-z0-9_.-])([A-Za-z][A-Za-z0-9_.-]*)[ \t]+(?:(?:is|was)[ \t]+)?([^\s,;)\]}'"<>，。；]{6,})/g;

// A credential's name with a secret after a space or "is"/"was" in a sentence (api-key Jq8…,
// password was Gq7!…, a netrc line's password Nb7…, API key <hex>): only a word that reads as a
// secret, so "token expired" stays. A word that is not masked may be the next pair's key (login
// ops password …): the search goes on from it.
function redactSpacedKeys(text: string): string {
  let out = '';
  let last = 0;
  SPACED_KEY.lastIndex = 0;
  for (let m = SPACED_KEY.exec(text); m !== null; m = SPACED_KEY.exec(text)) {
    const [whole, key, value] = m as unknown as [string, string, string];
    const valueAt = m.index + whole.length - value.length;
    const secret = isCredentialKey(key) ? readsSecret(value) : /key$/i.test(key) && /^[0-9a-fA-F-]{16,}$/.test(value) && /[0-9]/.test(value);
    if (!secret) {
      SPACED_KEY.lastIndex = valueAt;
      continue;
    }
    out += `${text.slice(last, valueAt)}[redacted]`;
    last = valueAt + value.length;
  }
  return out + text.slice(last);
}

// A word that reads as a secret: letters with digits or signs, not a plain word, a number, a
// path, a name of a key, or what a rule already masked.
function readsSecret(word: string): boolean {
  if (word.startsWith('[redacted') || /^[/.~]/.test(word) || isCredentialKey(word)) return false;
  return /[A-Za-z]/.test(word) && /[0-9!@#$%^&*+=]/.test(word) && !/^[a-z]+[0-9]{1,2}$/.test(word) && !/^v?[0-9.]+[a-z]*$/i.test(word);
}
// Words that follow the scheme's name in a sentence about it, not in a header.
const SCHEME_WORDS = /^(?:scheme|schemes|token|tokens|auth|authentication|authorization|header|headers|prefix|realm|type|format|credentials?|string|value|required|missing|expected|invalid|is|was|or|and|with|in|not|only|must|should)[.!?:)]?$/i;
const ISSUER_TOKENS = new RegExp(`(?<![A-Za-z0-9_-])(?:${TOKEN_FORMS.join('|')})`, 'g');
const KEY_PREFIX_TOKENS = new RegExp(`(?<![A-Za-z0-9])(?:${KEY_PREFIXES.map(escapeRegExp).join('|')})[A-Za-z0-9_\\-]+`, 'g');
const PROVIDER_HOSTS = new RegExp(`(?<![A-Za-z0-9.-])([A-Za-z0-9-]+\\.)*(?:${[...RELAY_HOSTS, ...VOICE_HOSTS].map(escapeRegExp).join('|')})\\b`, 'gi');

export function scrubSecrets(input: string): string {
  // control characters first: one between a key and its value must not hide the pair
  // eslint-disable-next-line no-control-regex
  let text = cutBeforeWord(input, SCANNED).replace(/[\u0000-\u0008\u000B-\u001F\u007F]/g, ' ');
  // private keys whole, before any rule takes their lines apart
  text = redactPrivateKeys(text);
  // addresses first, so a credential in a query never leaves half an address; then the user and
  // password of an address of any other scheme (postgres://, ftp://, wss://); the slashes may be
  // escaped as JSON writes them (http:\/\/…)
  text = text.replace(/https?:(?:\/\/|\\\/\\\/)[^\s"'<>)\]]+/gi, '[redacted URL]');
  // (a password may hold an unescaped "@": the user part runs to the last one before the path)
  // (a scheme starts where a run of scheme characters starts, so a long dotted text is read once)
  text = text.replace(/(?<![a-z0-9+.-])([a-z][a-z0-9+.-]*:(?:\/\/|\\\/\\\/))[^\s/"'<>]+@/gi, '$1[redacted]@');
  text = redactSchemelessUsers(text);
  // an element named for a credential, with or without attributes (<password>…</password>,
  // <password type="x">…</password>); the attributes run to the next bracket, so a text of open
  // elements is read once
  text = text.replace(/<([A-Za-z_][A-Za-z0-9_.:-]*)(\s[^<>]*)?>[^<]*<\/\1>/g, (whole, tag: string, attributes: string | undefined) =>
    isCredentialKey(tag) ? `<${tag}${attributes ?? ''}>[redacted]</${tag}>` : whole);
  text = text.replace(PHP_PAIR, (whole, _quote: string, key: string) => (isCredentialKey(key) ? `[${key}] => [redacted]` : whole));
  text = text.replace(ENCODED_PAIR, (whole, key: string) => (isCredentialKey(key) ? '[redacted]' : whole));
  text = text.replace(SPACED_FLAG, (whole, flag: string) => (namesCredential(flag) ? `${flag} [redacted]` : whole));
  text = redactShortFlags(text);
  text = redactCommandPasswords(text);
  // a credential word with its value after a space (密码 hunter2, 密码为 hunter2) or a copula
  // (新密码为Kv8…, AppSecret为…): read as a pair; what follows must start like a value, so
  // 密码 错误, 密码为空 or 密码 (至少8位) is a sentence, not a secret
  text = text.replace(CHINESE_SPACED_KEY, (whole, word: string, copula: string | undefined, at: number, all: string) =>
    (spacedValue(all, at + whole.length) ? `${word}${copula ?? ''}：` : whole));
  text = text.replace(COPULA_KEY, (whole, key: string, copula: string, at: number, all: string) =>
    (isCredentialKey(key) && spacedValue(all, at + whole.length) ? `${key}${copula}：` : whole));
  text = redactCredentialPairs(text);
  // a bearer credential, not the word that names the scheme ("use the Bearer scheme")
  text = text.replace(BEARER, (whole, value: string) => (SCHEME_WORDS.test(value) || /^[A-Za-z_]+=/.test(value) ? whole : '[redacted]'));
  // a credential's name with a secret after a space or "is"/"was" in a sentence (api-key Jq8…,
  // password was Gq7!…): only a word that reads as a secret, so "token expired" stays
  text = redactSpacedKeys(text);
  text = text.replace(KEY_PREFIX_TOKENS, '[redacted]');
  text = text.replace(ISSUER_TOKENS, '[redacted]');
  text = text.replace(PROVIDER_HOSTS, '[redacted URL]');
  // a bare signed token: three base64url parts joined by dots, the first a JSON header
  text = text.replace(/(?<![A-Za-z0-9_-])e[wy][A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*/g, '[redacted]');
  text = redactOpaqueRuns(text);
  return text.slice(0, KEPT);
}

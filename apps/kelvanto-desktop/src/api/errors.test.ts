import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/locale';
import { ProductRequestError, TRANSPORT_REASON, deletionReason, mayHaveActed, normaliseError, presentFailure, relayFailureText, scrubSecrets, scrubServiceMessage, shownFailure, unlessRefused } from './errors';

const zh = (text: string) => translate('zh-CN', text);

describe('normaliseError', () => {
  it.each([
    ['plain text', 'Disk full', { message: 'Disk full', code: '', status: null, relay: false }],
    ['status after HTTP', 'upstream answered HTTP 502 Bad Gateway', { status: 502 }],
    ['status_code=', 'failed with status_code=429', { status: 429 }],
    ['unexpected status', 'unexpected status (503)', { status: 503 }],
    ['the first named status wins: status_code before HTTP', 'status_code=503 after upstream HTTP 502', { status: 503 }],
    ['the first named status wins: unexpected status before HTTP', 'Unexpected status 429; proxy said HTTP 502', { status: 429 }],
    ['the first named status wins: HTTP before status_code', 'HTTP 504 then status_code: 500', { status: 504 }],
    ['HTML page', '<!doctype html><html><body>Bad</body></html>', { message: '', status: null }],
    ['error object', { error: { message: 'Quota gone', code: 'quota_exceeded' } }, { message: 'Quota gone', code: 'quota_exceeded' }],
    ['status field', { status: 409, detail: 'Changed' }, { status: 409, message: 'Changed' }],
    ['validation location', { detail: [{ msg: 'field required', loc: ['body', 'name'] }] }, { message: 'field required\nParameter: body.name' }],
    ['request id', { message: 'Boom', request_id: 'req_1.2:3' }, { message: 'Boom\nRequest ID: req_1.2:3' }],
    ['bad request id', { message: 'Boom', request_id: 'bad id!' }, { message: 'Boom' }],
    ['repeated texts', { message: 'Same', detail: 'Same' }, { message: 'Same' }],
    ['text ending in JSON', 'request failed: {"error":{"message":"Nope","type":"invalid"}}', { message: 'request failed\nNope', code: 'invalid' }],
    ['relay provider prefix', 'OpenRouter API error (402): Insufficient balance at OpenRouter', { status: 402, relay: true, message: 'Insufficient balance at AI service' }],
    ['sensitive code', { code: 'InputImageSensitiveContentDetected.PrivacyInformation', message: 'x' }, { relay: true }],
    ['metadata raw', { error: { message: 'Outer', metadata: { raw: '{"error":{"message":"Inner"}}' } } }, { message: 'Outer\nInner' }],
  ])('%s', (_name, input, want) => {
    expect(normaliseError(input)).toMatchObject(want);
  });

  it('stops walking at depth six and cuts long texts', () => {
    let deep: unknown = { message: 'bottom' };
    for (let i = 0; i < 8; i += 1) deep = { error: deep };
    expect(normaliseError(deep).message).toBe('');
    expect(normaliseError('word '.repeat(5_000)).message).toHaveLength(4096);
    expect(normaliseError({ code: 'c'.repeat(300) }).code).toHaveLength(160);
  });
});

describe('scrubServiceMessage', () => {
  it.each([
    ['bearer credential', 'Authorization failed for Bearer abc.def-123', 'Authorization failed for [redacted]'],
    ['vendor key', 'key sk-proj-ABCdef123 rejected', 'key [redacted] rejected'],
    ['key pair', 'api_key=abc123 and password: "hunter 2"', '[redacted] and [redacted]'],
    ['cookie pair', 'Cookie=session1; next', '[redacted]; next'],
    ['address', 'see https://relay.example.test/v1/chat?x=1 now', 'see [redacted URL] now'],
    ['address with a credential', 'open https://files.example.test/r.pdf?token=abc123 failed', 'open [redacted URL] failed'],
    ['relay host', 'could not reach api.openrouter.ai today', 'could not reach [redacted URL] today'],
    ['long data', `blob ${'A'.repeat(70)} end`, 'blob [redacted data] end'],
    ['control characters', 'a\u0007b\tc\nd', 'a b\tc\nd'],
    ['real person image', 'Input image may contain a real person.', 'The reference image may contain a real person. Replace it or use an approved person asset.'],
    ['provider name', 'SiliconFlow returned nothing', 'AI service returned nothing'],
  ])('%s', (_name, input, want) => expect(scrubServiceMessage(input)).toBe(want));

  // Each credential form, spelled the ways services write it: the secret never survives.
  it.each([
    'Authorization: Basic dXNlcjpwYXNz',
    'authorization=Bearer dXNlcjpwYXNz',
    'Proxy-Authorization: Digest dXNlcjpwYXNz',
    'sent Bearer dXNlcjpwYXNz to the relay',
    'api key: dXNlcjpwYXNz',
    'API_KEY=dXNlcjpwYXNz',
    'X-Api-Key: dXNlcjpwYXNz',
    'apikey=dXNlcjpwYXNz',
    'access token: dXNlcjpwYXNz',
    'ACCESS-TOKEN=dXNlcjpwYXNz',
    'token=dXNlcjpwYXNz',
    'refresh_token: dXNlcjpwYXNz',
    'client_secret: dXNlcjpwYXNz',
    'Secret = dXNlcjpwYXNz',
    'password: "dXNlcjpwYXNz and more"',
    "Password='dXNlcjpwYXNz'",
    'cookie: dXNlcjpwYXNz',
    'Set-Cookie=sid=dXNlcjpwYXNz',
    'Cookie: theme=dark; sid=dXNlcjpwYXNz',
    'cookie=lang=en;sid=dXNlcjpwYXNz and more',
    '{"api_key": "dXNlcjpwYXNz"}',
    '{"Authorization":"Basic dXNlcjpwYXNz"}',
    'key sk-dXNlcjpwYXNz was refused',
    'key AIzadXNlcjpwYXNz was refused',
    'see https://user:dXNlcjpwYXNz@relay.example.test/x',
    // credential words anywhere in a key, in snake_case and camelCase
    'secret_key=dXNlcjpwYXNz',
    'AWS_SECRET_ACCESS_KEY=dXNlcjpwYXNz',
    'private_key: dXNlcjpwYXNz',
    'sessionToken=dXNlcjpwYXNz',
    'openaiApiKey=dXNlcjpwYXNz',
    'passwd=dXNlcjpwYXNz',
    'pwd: dXNlcjpwYXNz',
    'ClientSecret: "dXNlcjpwYXNz"',
    'x_access_key=dXNlcjpwYXNz',
    'a=1&password=dXNlcjpwYXNz',
    // the user and password of an address of any scheme
    'db at postgres://admin:dXNlcjpwYXNz@db.internal:5432/app is down',
    'ftp://dXNlcjpwYXNz@files.internal/x',
    'wss://bot:dXNlcjpwYXNz@push.internal/socket',
    'postgres://admin:p@dXNlcjpwYXNz@db.internal/app',
    // JSON strings with escapes, also inside a JSON text quoted once more
    '{"password":"ab\\"dXNlcjpwYXNz"}',
    '{"user":"bob","secret":"ab\\\\dXNlcjpwYXNz"}',
    '{\\"password\\":\\"dXNlcjpwYXNz\\"}',
    '{\\"password\\":\\"ab\\\\\\"dXNlcjpwYXNz\\"}',
    // a full-width colon or equals sign, and the Chinese credential words
    'password：dXNlcjpwYXNz',
    'token：dXNlcjpwYXNz',
    'api_key＝dXNlcjpwYXNz',
    '插件目录读取失败，数据库密码：dXNlcjpwYXNz',
    '密码:dXNlcjpwYXNz',
    '登录口令： dXNlcjpwYXNz，请检查',
    '访问令牌：“dXNlcjpwYXNz 2”',
    'API密钥=dXNlcjpwYXNz',
    // a bare signed token
    'session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkWE5sY2pwd1lYTnoifQ.dXNlcjpwYXNzdXNlcjpwYXNz expired',
    // command-line flags and a package registry's configuration line
    'plugin-manager --password=dXNlcjpwYXNz failed',
    'run --token=dXNlcjpwYXNz --verbose',
    'run -v -secret=dXNlcjpwYXNz',
    '//registry.example.test/:_authToken=dXNlcjpwYXNz',
    'npm error config //registry.example.test/:_authToken=npm_dXNlcjpwYXNzdXNlcjpwYXNz rejected',
    // credential words glued into a name
    'PGPASSWORD=dXNlcjpwYXNz psql failed',
    'ACCESSTOKEN=dXNlcjpwYXNz',
    'clientsecret=dXNlcjpwYXNz',
    'csrftoken: dXNlcjpwYXNz',
    // tokens of other services, shorter than long data
    'slack said xoxb-dXNlcjpw-YXNzdXNl invalid_auth',
    'app token xapp-1-dXNlcjpwYXNz rejected',
    'clone with ghp_dXNlcjpwYXNzdXNlcjpwYXNzdXNl failed',
    'token github_pat_dXNlcjpwYXNz_dXNlcjpwYXNz expired',
    'publish npm_dXNlcjpwYXNzdXNlcjpwYXNz refused',
    // a user and password without a scheme, and a scheme with escaped slashes
    'dial root:dXNlcjpwYXNz@tcp(10.0.0.5:3306) refused',
    'connect admin:dXNlcjpwYXNz@db.internal:5432 timed out',
    '{"url":"http:\\/\\/admin:dXNlcjpwYXNz@relay.example.test\\/v1"}',
    '{"dsn":"postgres:\\/\\/admin:dXNlcjpwYXNz@db.internal\\/app"}',
    // an element named for a credential, and more Chinese forms
    'bad config <user>bob</user><password>dXNlcjpwYXNz</password>',
    '<ApiKey>dXNlcjpwYXNz</ApiKey>',
    '接口秘钥：dXNlcjpwYXNz',
    '数据库密码为：dXNlcjpwYXNz',
    '初始密码是: dXNlcjpwYXNz',
    // a control character between a key and its value
    'password\u0001=dXNlcjpwYXNz',
    'token\u0000: dXNlcjpwYXNz',
    // a hash printed with arrows, a flag with its value after a space, an "@" inside a password
    '{"password" => "dXNlcjpwYXNz"}',
    'login --password dXNlcjpwYXNz -h db',
    'publish --api-key "dXNlcjpwYXNz"',
    'dial root:ab@dXNlcjpwYXNz@tcp(10.0.0.5:3306) refused',
    // an element with attributes, a Chinese credential word and its value after a space
    'bad config <password type="x">dXNlcjpwYXNz</password>',
    "<client_secret encrypted='no' >dXNlcjpwYXNz</client_secret>",
    '登录失败：密码 dXNlcjpwYXNz 不正确',
    '口令 dXNlcjpwYXNz',
    '接口密钥  "dXNlcjpwYXNz"',
    '秘钥\tdXNlcjpwYXNz，请检查',
    '初始密码为 dXNlcjpwYXNz，请登录后修改',
    '令牌是 dXNlcjpwYXNz',
    // provider tokens shorter than long data, at their issuers' lengths
    'charge with sk_live_dXNlcjpwYXNzdXNlcjpwYXNz failed',
    'key rk_test_dXNlcjpwYXNzdXNlcjpwYXNz refused',
    'hub token hf_dXNlcjpwYXNzdXNlcjpwYXNzdXNlcjpwYXNzAB expired',
    'signed with AKIADXNLCJPWYXNZ1234 denied',
    'temporary key ASIADXNLCJPWYXNZ1234: expired',
    // a session cookie written bare, without its header
    'request sessionid=dXNlcjpwYXNz rejected',
    'sessionid=dXNlcjpwYXNz; csrftoken=dXNlcjpwYXNz',
    'JSESSIONID=dXNlcjpwYXNz expired',
    'PHPSESSID: dXNlcjpwYXNz',
  ])('hides the secret of %s', (input) => {
    const out = scrubServiceMessage(input);
    expect(out).not.toContain('dXNlcjpwYXNz');
    expect(out).toMatch(/\[redacted( URL)?\]/);
  });

  it.each([
    ['a key that only resembles one', 'author: Ann; tokens=12; max_tokens: 4096', 'author: Ann; tokens=12; max_tokens: 4096'],
    ['a key that measures or names a credential', 'token_count=12; password_length: 8; auth_type: oauth; tokenLimit=4096', 'token_count=12; password_length: 8; auth_type: oauth; tokenLimit=4096'],
    ['other keys of a JSON record are kept', '{"user":"bob","password":"ab\\"cd","code":7}', '{"user":"bob",[redacted],"code":7}'],
    ['the address keeps its host', 'postgres://admin:pw@db.internal/app', 'postgres://[redacted]@db.internal/app'],
    ['an e-mail address after an address', 'wss://push.internal/socket refused mail@example.test', 'wss://push.internal/socket refused mail@example.test'],
    ['Chinese words around a credential word', '密码错误，请重试；令牌已过期，请重新登录。', '密码错误，请重试；令牌已过期，请重新登录。'],
    ['a credential word with nothing after it', '请输入密码：', '请输入密码：'],
    ['dotted names and versions', 'plugin com.kelvanto.media v1.2.3 at ./a.b.c', 'plugin com.kelvanto.media v1.2.3 at ./a.b.c'],
    ['the rest of a Chinese sentence', '数据库密码：hunter2，请联系管理员', '数据库[redacted]，请联系管理员'],
    ['an instruction after a credential word', '请输入密码：然后点击登录', '请输入密码：然后点击登录'],
    ['a rule after a credential word', '请设置新的密码: 至少8位；令牌：请重新登录', '请设置新的密码: 至少8位；令牌：请重新登录'],
    ['Chinese text right after a secret', '密码：hunter2请重试', '[redacted]请重试'],
    ['flags that are not credentials', 'run --verbose --retries=3 --output=/tmp/x', 'run --verbose --retries=3 --output=/tmp/x'],
    ['names that only end like a word', 'tokenizer=bpe; OLDPWD=/tmp; npm_config_cache=/tmp/c; ghp_', 'tokenizer=bpe; OLDPWD=/tmp; npm_config_cache=/tmp/c; ghp_'],
    ['an e-mail address and a time', 'mail bob@example.test at 10:30 from db.internal:5432', 'mail bob@example.test at 10:30 from db.internal:5432'],
    ['a mail link', 'write to mailto:bob@example.test', 'write to mailto:bob@example.test'],
    ['an element that is not a credential', '<user>bob</user>', '<user>bob</user>'],
    ['the host after a user and password', 'admin:hunter2@db.internal:5432', '[redacted]@db.internal:5432'],
    ['the element around a credential', '<password>hunter2</password>', '<password>[redacted]</password>'],
    ['a flag and its neighbours', 'pm --password=hunter2 --verbose', 'pm [redacted] --verbose'],
    ['flags that only name a credential', 'docker login --password-stdin failed; --token --verbose; missing --token', 'docker login --password-stdin failed; --token --verbose; missing --token'],
    ['an element with attributes that is not a credential', '<user role="admin">bob</user>', '<user role="admin">bob</user>'],
    ['the attributes of a credential element', '<password type="x">hunter2</password>', '<password type="x">[redacted]</password>'],
    ['Chinese text after a credential word and a space', '密码 错误，请重试；口令 已过期；密钥 (至少8位)', '密码 错误，请重试；口令 已过期；密钥 (至少8位)'],
    ['a Chinese credential word and a value after a space', '密码 hunter2，请重试', '[redacted]，请重试'],
    ['Chinese sentences whose word after a credential word is an abbreviation, a number or a name', '密钥 ID 不存在；令牌 API 调用失败；密码 MD5 校验失败；密码 8 位以上；请检查 密钥 AccessKey 是否正确；登录 密码 OK', '密钥 ID 不存在；令牌 API 调用失败；密码 MD5 校验失败；密码 8 位以上；请检查 密钥 AccessKey 是否正确；登录 密码 OK'],
    ['a Chinese credential word and a short secret after a space', '用户 admin 密码 Passw0rd 错误；口令 "abc" 无效', '用户 admin [redacted] 错误；[redacted] 无效'],
    ['names that start like provider tokens', 'sk_live_mode=1; sk_test_fixture; hf_hub_download; hf_transfer; AKIAEXAMPLE; AKIAIOSFODNN7EXAMPLE2; akiaiosfodnn7example', 'sk_live_mode=1; sk_test_fixture; hf_hub_download; hf_transfer; AKIAEXAMPLE; AKIAIOSFODNN7EXAMPLE2; akiaiosfodnn7example'],
    ['tokens too short for their issuers', 'sk_live_abc123 hf_abc123 AKIA1234', 'sk_live_abc123 hf_abc123 AKIA1234'],
    ['words that only resemble a session cookie', 'sessions=4; session_idle=30; sessionid_count=2; session: 12', 'sessions=4; session_idle=30; sessionid_count=2; session: 12'],
  ])('keeps what is not a secret: %s', (_name, input, want) => expect(scrubServiceMessage(input)).toBe(want));

  // Texts that made one pattern read the rest of the text again from each of their words (a
  // megabyte took minutes): each is scrubbed in one pass, well within the test's own time.
  it.each([
    ['dotted words', 'a.'.repeat(500_000)],
    ['credential words each opening a quote', '密码：“'.repeat(125_000) + '密码：「'.repeat(125_000)],
    ['users without an at sign', 'a:b'.repeat(350_000)],
    ['open elements', '<password>'.repeat(100_000)],
    ['flags without values', '--password '.repeat(100_000)],
    ['open elements with attributes', '<password type="x" '.repeat(60_000)],
    ['Chinese credential words each followed by a space', '密码 '.repeat(350_000)],
    ['Chinese credential words each followed by a word', ('密码 ' + 'a'.repeat(60) + ' ').repeat(16_000)],
    ['token prefixes without bodies', 'sk_live_AKIAhf_'.repeat(70_000)],
    ['private key openings without an end', '-----BEGIN PRIVATE KEY-----\n'.repeat(40_000)],
    ['password tools and short flags', 'sshpass -p '.repeat(100_000)],
    ['encoded keys without values', 'client_secret%3D%26'.repeat(60_000)],
    ['values escaped twice that never close', '{\\\\\\"password\\\\\\":\\\\\\"'.repeat(50_000)],
    ['mixed-case runs', 'aB3dE5gH7jK9mN1pQ3sT '.repeat(50_000)],
    ['credential words before keys', 'credentials: password: '.repeat(50_000)],
    ['keys each followed by a secret-like word', 'api-key Jq8Wz2 '.repeat(70_000)],
  ])('scrubs a megabyte of %s', (_name, input) => {
    expect(scrubSecrets(input).length).toBeLessThanOrEqual(4096);
  });

  // Only the start of a long text is read: a token cut in two there shows none of its part.
  it('shows nothing of a token that runs past the part read', () => {
    const token = 'Zq8'.repeat(40);
    const out = scrubSecrets(`${'x'.repeat(65_500)} ${token}`);
    expect(out).toBe('[redacted data] ');
  });

  it('cuts to 4096 characters', () => {
    expect(scrubServiceMessage('word '.repeat(2000))).toHaveLength(4096);
  });

  it('translates whole texts, lines and known phrases in Chinese', () => {
    expect(scrubServiceMessage('Service unavailable', zh)).toBe('服务不可用');
    expect(scrubServiceMessage('Upstream said: Rate limit exceeded today', zh)).toBe('Upstream said: 超出速率限制 today');
    expect(scrubServiceMessage('Request ID: abc', zh)).toBe('请求 ID： abc');
  });
});

// An answer that says it failed came back: unless it names a status of its own, nothing was done,
// and a retry is a new request, not the lost one again.
describe('whether a refused answer may have acted', () => {
  const refusal = (body: Record<string, unknown>) => {
    try {
      unlessRefused(body);
    } catch (error) {
      return error;
    }
    throw new Error('not refused');
  };
  it.each<[string, unknown, boolean]>([
    ['a refusal with its reason', refusal({ ok: false, error: 'source expired' }), false],
    ['a refusal for want of credits', refusal({ ok: false, code: 'CREDIT_INSUFFICIENT', error: 'Company credits are insufficient.' }), false],
    ['a refusal that says the service failed midway', refusal({ ok: false, error: 'worker crashed', status: 500 }), true],
    ['a refusal that says the state moved on', refusal({ ok: false, error: 'changed', status: 409 }), true],
    ['a lost answer', new ProductRequestError({ status: 0, message: 'Failed to fetch' }), true],
  ])('%s', (_name, error, acted) => {
    expect(error).toBeInstanceOf(ProductRequestError);
    expect(mayHaveActed(error)).toBe(acted);
  });
});

describe('relayFailureText', () => {
  it('heads, explains the sensitive code, adds status and code', () => {
    const text = relayFailureText({ message: 'blocked', code: 'InputVideoSensitiveContentDetected.PrivacyInformation', status: 400, relay: true });
    expect(text.split('\n')).toEqual([
      'The AI relay service returned an error.',
      'The reference video may contain a real person. Replace it or use an approved person asset.',
      'blocked',
      'HTTP 400',
      'Provider error code: InputVideoSensitiveContentDetected.PrivacyInformation',
    ]);
  });

  it('says so when no reason was given', () => {
    expect(relayFailureText({ message: '', code: '', status: null, relay: true })).toBe(
      'The AI relay service returned an error.\nNo specific failure reason was returned.',
    );
  });
});

describe('presentFailure', () => {
  const sentence = 'Could not save this result.';
  const withCode = (code: string, message = 'x') => Object.assign(new Error(message), { code });
  it.each([
    ['error code', withCode('ENOSPC'), [sentence, 'There is not enough disk space. Free space or choose another save location.']],
    ['error name', Object.assign(new Error('late'), { name: 'TimeoutError' }), [sentence, 'The request timed out. If you submitted a task, check its status before submitting again.']],
    ['message code', new Error('write failed: Permission denied (os error 13)'), [sentence, 'Access to the file or folder was denied. Check its permissions or choose another location.']],
    ['message code ignored with a status', new ProductRequestError({ status: 500, message: 'No such file or directory' }), [sentence, 'The service could not complete the operation. Refresh its status or contact your administrator.', 'No such file or directory', 'HTTP 500']],
    ['credits even with a status', new ProductRequestError({ status: 402, message: 'Company credits are insufficient.' }), [sentence, 'Company credits are insufficient. Ask your administrator to replenish them before confirming again.', 'HTTP 402']],
    ['transport failure', new TypeError('Failed to fetch'), [sentence, 'The connection failed. Check your network; if you submitted a task, check its status before submitting again.']],
    ['status with service message', new ProductRequestError({ status: 404, message: 'Session abc is gone' }), [sentence, 'The requested item is unavailable. Refresh the list or select it again.', 'Session abc is gone', 'HTTP 404']],
    ['generic message hidden', new ProductRequestError({ status: 503, message: 'Product request failed: 503' }), [sentence, 'The service is temporarily unavailable. Refresh its status later.', 'HTTP 503']],
    ['plain English error hidden', new Error('internal stack detail'), [sentence]],
    ['relay error', new ProductRequestError({ status: 402, message: 'OpenRouter API error (402): Insufficient balance', relay: true }), [sentence, 'The AI relay service returned an error.', 'Insufficient balance', 'HTTP 402']],
  ])('%s', (_name, error, lines) => {
    expect(presentFailure(sentence, error).split('\n')).toEqual(lines);
  });

  // The error text rule inside the one path: an English service message the dictionary does not
  // know is left out in Chinese; the view's sentence and the reasons say what happened.
  it.each([
    ['English kept in English', 'en-US', 'worker crashed', true],
    ['untranslated English left out in Chinese', 'zh-CN', 'worker crashed', false],
    ['known English shown translated in Chinese', 'zh-CN', 'Service unavailable', true],
    ['Chinese shown in Chinese', 'zh-CN', '工作进程异常', true],
  ] as const)('%s', (_name, locale, message, kept) => {
    const t = Object.assign((text: string) => translate(locale, text), { locale });
    const lines = presentFailure(sentence, new ProductRequestError({ status: 500, message }), t).split('\n');
    expect(lines[0]).toBe(t(sentence));
    expect(lines.includes(scrubServiceMessage(message, t))).toBe(kept);
    expect(lines.at(-1)).toBe('HTTP 500');
  });

  it('a request error never holds the secrets its service text carried', () => {
    const error = new ProductRequestError({ status: 500, message: 'worker at http://10.0.0.1:9000/run?x=1 failed; password=hunter2' });
    expect(error.message).toBe('worker at [redacted URL] failed; [redacted]');
  });

  it('scrubs what it shows', () => {
    const shown = presentFailure(sentence, new ProductRequestError({ status: 400, message: 'bad callback https://hook.example.test/x' }));
    expect(shown).toContain('[redacted URL]');
    expect(shown).not.toContain('hook.example.test');
  });
});

describe('shownFailure', () => {
  const sentence = 'Could not save this result.';
  const en = Object.assign((text: string) => translate('en-US', text), { locale: 'en-US' });
  const zhT = Object.assign((text: string) => translate('zh-CN', text), { locale: 'zh-CN' });
  it.each<[string, unknown, typeof en, string]>([
    ['a native rejection text is shown, not only the sentence', 'The disk refused the file: quota reached', en, 'The disk refused the file: quota reached'],
    ['its secrets are not', 'Upload to https://x.test/u?sig=1 failed', en, 'Upload to [redacted URL] failed'],
    ['untranslated English gives way in Chinese', 'The disk refused the file', zhT, '无法保存此结果。'],
    ['a service error in English', new ProductRequestError({ status: 500, message: 'worker at http://10.0.0.1:9000/run failed; password=hunter2' }), en, 'worker at [redacted URL] failed; [redacted]'],
    ['a lost connection is presented in full', new TypeError('Failed to fetch'), en, `${sentence}\n${TRANSPORT_REASON}`],
    ['a known code in the text is presented in full', 'write failed: Permission denied (os error 13)', en, `${sentence}\nAccess to the file or folder was denied. Check its permissions or choose another location.`],
    ['nothing to say: the sentence', new Error(''), en, sentence],
  ])('%s', (_name, error, t, want) => expect(shownFailure(sentence, error, t)).toBe(want));
});

describe('deletionReason', () => {
  it.each([
    [{ code: 'SESSION_FILES_IN_USE', blocked_files: ['a.docx', 'b.xlsx'] }, 'Close these files in WPS, Office or other applications, then retry deletion. The task has been kept.\n• a.docx\n• b.xlsx'],
    [{ code: 'X', deleted: true }, 'The task log is deleted, but some files still need cleanup. Retry to finish deleting them.'],
    [{ code: 'SESSION_DELETE_FAILED', cause_code: 'EPERM' }, 'Could not delete the task because access to its local data was denied. Check file permissions and retry. The task has been kept.'],
    [{ code: 'SESSION_DELETE_FAILED', cause_code: 'EBUSY' }, 'Could not delete the task because its local data is in use. Close applications using it and retry. The task has been kept.'],
    [{ code: 'SESSION_DELETE_FAILED' }, 'Could not delete the task. Retry, or restart the app and try again. The task has been kept.'],
    [{ code: 'SESSION_DELETE_IN_PROGRESS' }, 'This task is already being deleted. Wait a moment and refresh the list.'],
    [{ code: 'HTTP_500' }, 'Task deletion was not confirmed. Check the connection, then refresh or retry.'],
  ])('%j', (answer, want) => expect(deletionReason(answer)).toBe(want));
});

describe('codes that name built-in object members', () => {
  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty'])('%s is an unknown code', (code) => {
    expect(normaliseError({ code, message: 'x' }).relay).toBe(false);
    expect(presentFailure('Could not save.', { code, error: 'Disk said no' })).toBe('Could not save.\nDisk said no');
    expect(relayFailureText({ message: 'm', code, status: null, relay: true })).not.toContain('function');
  });
});

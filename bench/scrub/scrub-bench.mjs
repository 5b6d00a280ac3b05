// Times scrubServiceMessage on texts built to make a careless pattern read the rest of the text
// again from each of its words: the best of five runs per text and size.
import { pathToFileURL } from 'node:url';

const { scrubServiceMessage } = await import(pathToFileURL(process.argv[2]).href);

const fill = (unit, bytes) => unit.repeat(Math.ceil(bytes / unit.length)).slice(0, bytes);
const SHAPES = {
  'user:pass without @': 'a:b',
  'dotted words': 'a.',
  'flags without values': '--password ',
  'keys without values': 'password=',
  'open elements': '<password>',
  'glued keys': 'PGPASSWORD',
  'token prefixes': 'xoxb-',
  'Chinese keys opening quotes': '密码为：“',
  'escaped slashes': 'http:\\/\\/',
  'user run': 'root:',
  'flags with spaced values': '--password x ',
  'printed hash arrows': '"password" => ',
  'passwords with at signs': 'a:b@',
  'elements with attributes': '<password type="x" ',
  'Chinese keys and spaces': '密码 ',
  'Chinese keys and words': '密码为 abcdefgh ',
  'short token prefixes': 'sk_live_hf_AKIA',
  'bare session cookies': 'sessionid=',
  'private key openings': '-----BEGIN PRIVATE KEY-----\\n',
  'Chinese keys with copulas': '新密码为Kv8pLq2x',
  'URL-encoded keys': 'client_secret%3D',
  'short -p flags': 'sshpass -p ',
  'credential keys before keys': 'credentials: password: ',
  'PHP array keys': '[password] => ',
  'JSON escaped twice': '{\\\\\\"password\\\\\\":\\\\\\"',
  'mixed-case runs': 'aB3dE5gH7jK9mN1pQ3sT ',
  'two-word keys': 'Secret Key ',
  'keys and secret-like words': 'api-key Jq8Wz2 ',
  'a backslash run': '\\',
  'a path escaped several times': 'C:\\\\\\\\media\\\\\\\\',
  'escaped quotes before keys': '\\\\\\"password',
  'user flags without passwords': '-u ops:',
  'Oracle users without databases': 'sqlplus a/',
  'Windows users': '/user:a ',
  'openssl pass arguments': '-passin pass:',
  'archiver password flags': '7z -p',
  'quoted pass keys': '"pass":',
  'authorization schemes': 'Authorization: X ',
  'YAML block headers': 'client_secret: >-\n  ',
  'passphrases with words': 'passphrase: a b ',
  'hex after key names': 'key 0123456789abcdef0123 ',
  'keys and state words': 'refresh_token: expired ',
  'keys twice URL-encoded': '%2522refresh_token%2522%253A',
  'Chinese keys and set verbs': '密码重置为',
  'dated folders': '/2026/12/17',
};

console.log('shape                          1 MB ms   4 MB ms   ratio');
for (const [name, unit] of Object.entries(SHAPES)) {
  const times = [1, 4].map((mb) => {
    const text = fill(unit, mb * 1024 * 1024);
    let best = Infinity;
    for (let i = 0; i < 5; i++) {
      const start = process.hrtime.bigint();
      scrubServiceMessage(text);
      best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
    }
    return best;
  });
  console.log(`${name.padEnd(30)} ${times[0].toFixed(1).padStart(8)} ${times[1].toFixed(1).padStart(9)} ${(times[1] / times[0]).toFixed(2).padStart(7)}`);
}

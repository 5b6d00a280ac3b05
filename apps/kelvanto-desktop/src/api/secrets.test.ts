// Service error texts as services, tools and people write them, with the credentials they
// carry: none of a secret shows, through the scrubber alone or the whole way from an answer to
// a view's text; and texts that only look like secrets stay as they are.
import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/locale';
import { ProductRequestError, normaliseError, presentFailure, scrubServiceMessage } from './errors';

const PEM_BODY = [
  'MIIEowIBAAKCAQEAz8Tq1vR4mWn0pL7dXy3aKfJ2bC9eHs6uQ1tNgV5oYiMwZrAl',
  'Pd3kE7xHq0sBn4uCv8yTj2mRf6LaWz9gKc1iO5eNbS7tDh3pXr4qUl0vJ8wYk6Mo',
  'Fs2Gz7Hn9Ai3Bc5De1Qx',
].join('\n');

// [what it is, the service's text, the secrets in it]
const SECRETS: Array<[string, string, ...string[]]> = [
  // key–value pairs whose key follows a credential word and a colon
  ['a pair after "credentials:"', 'Invalid credentials: password = Hx7kq2LmPz', 'Hx7kq2LmPz'],
  ['a pair after a provider chain error', 'NoCredentialProviders: aws_secret_access_key = eTCsI1+7VUsQ3UCkvyQB5RoeV21ZTxuWzZ3n6LHy', 'eTCsI1+7VUsQ3UCkvyQB5RoeV21ZTxuWzZ3n6LHy'],
  ['a pair after "token:"', 'Login failed: token: session_key=Wr4Tz8Qm1Ls', 'Wr4Tz8Qm1Ls'],
  // keys that end in pass, flags, keys of two words, PHP arrays
  ['SMTP_PASS', 'mailer exited: SMTP_PASS=Rub7mailQx2 rejected by relay', 'Rub7mailQx2'],
  ['DB_PASS', 'DB_PASS=Tq93_lmzPv connection refused', 'Tq93_lmzPv'],
  ['db.pass in a config dump', 'config db.pass: "Ln4#pQ8zWe" invalid', 'Ln4#pQ8zWe'],
  ['--pass flag', 'ingest --user ops --pass Wq8Zr2LxP failed (exit 1)', 'Wq8Zr2LxP'],
  ['Secret Key with a space', 'Secret Key: Jd92kLq0ZxTv', 'Jd92kLq0ZxTv'],
  ['Account Key with a space', 'Storage rejected the request. Account Key: Nf72hQ9wKeR4', 'Nf72hQ9wKeR4'],
  ['App Secret with a space', 'App Secret = Gh5Vb8Nm2QxZ is not valid for this app', 'Gh5Vb8Nm2QxZ'],
  ['three-word key', 'Secret Access Key: Yp3Rn7Lq1WvB expired', 'Yp3Rn7Lq1WvB'],
  ['PHP print_r', 'Array\n(\n    [user] => ops\n    [password] => Pl@in7TextQ\n    [host] => db1\n)', 'Pl@in7TextQ'],
  ['PHP var_export keys in quotes', "['smtp_password'] => Mx5!zQ2pLr", 'Mx5!zQ2pLr'],
  // command lines, any authorization scheme, keys named only "key", YAML blocks, set verbs
  ['smbclient -U user%password', 'smbclient //nas02/archive -U editor%Hw63pLz9q failed: NT_STATUS_LOGON_FAILURE', 'Hw63pLz9q'],
  ['openssl passout', 'openssl rsa -in key.pem -passout pass:Yv28qKs7Tn -out k2.pem: bad decrypt', 'Yv28qKs7Tn'],
  ['zip -P', 'zip -P Rc85nTm2Wq export.zip clips/ failed: disk full', 'Rc85nTm2Wq'],
  ['an authorization scheme of its own', 'signature check failed (Authorization: HMAC-SHA256 4d7c2e9f1a3b)', '4d7c2e9f1a3b'],
  ['a license key in hex', 'activation refused: license_key=4b9e2f7c1d6a3e8f0b5c', '4b9e2f7c1d6a3e8f0b5c'],
  ['an access key in hex in a sentence', 'rejected invalid access key 7f3e9a1c5b2d8e4f6a0c', '7f3e9a1c5b2d8e4f6a0c'],
  ['a YAML literal block', 'config rejected:\npassword: |\n  Zu47mRq2Wx\nhost: db', 'Zu47mRq2Wx'],
  ['口令修改为', '系统已将 FTP 口令修改为Pk38wLq7Z', 'Pk38wLq7Z'],
  ['a passphrase of words', 'ssh-keygen: passphrase: purple monkey dishwasher lamp too weak', 'monkey dishwasher'],
  // Chinese keys with and without spaces
  ['新密码为 without a space', '密码已重置，新密码为Kv8pLq2xZ，请尽快修改', 'Kv8pLq2xZ'],
  ['私钥 with a full-width colon', '签名失败，私钥：Mz81QpLw0xRt', 'Mz81QpLw0xRt'],
  ['授权码 of a mail provider', 'SMTP 登录失败，授权码：qwhzvbnmrtyupkas', 'qwhzvbnmrtyupkas'],
  ['AppSecret为', '企业微信接口报错：AppSecret为Vq2LmN8sKx4Pz不正确', 'Vq2LmN8sKx4Pz'],
  ['授权码是 with a space', '邮箱授权码是 pkdhxmcvbnqwrtas，已失效', 'pkdhxmcvbnqwrtas'],
  ['数据库密码 with an ASCII colon', '连接失败：数据库密码: Zx8Wq2Lm#5', 'Zx8Wq2Lm#5'],
  ['访问密钥 in a sentence', '访问密钥：Hb7Nq3Xz9Kd2 已被禁用', 'Hb7Nq3Xz9Kd2'],
  ['令牌为 with a space', '同步失败，令牌为 tkn8Vq2LmZp4', 'tkn8Vq2LmZp4'],
  ['APIv3密钥', '支付回调验签失败：APIv3密钥=Rm5Tq8Wz2Lx7Pb4N', 'Rm5Tq8Wz2Lx7Pb4N'],
  ['a Chinese key in JSON', '{"code":40001,"密码":"Qz7Lp2Xw9"}', 'Qz7Lp2Xw9'],
  ['AccessKeySecret为', '调用失败，AccessKeySecret为Jq4Wx8Lm2Zp6 无效', 'Jq4Wx8Lm2Zp6'],
  // short password flags
  ['docker login -p', 'docker login -u ops -p Dk9mZq2Lw registry.internal failed', 'Dk9mZq2Lw'],
  ['sshpass -p', 'sshpass -p Lx0Pq8Nm ssh ops@10.0.0.2 exited with 5', 'Lx0Pq8Nm'],
  ['mysql -p glued', "mysql -uroot -pS3cr3tPw -h db: Access denied for user 'root'", 'S3cr3tPw'],
  ['redis-cli -a', 'redis-cli -a Rd5xPq9L ping: NOAUTH', 'Rd5xPq9L'],
  // issuers' tokens
  ['mail delivery key', 'SendGrid 401: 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 not accepted', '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'],
  ['chat bot token', 'bot 6093482715:AASInaKTNjCWIPHH-aZbJnrCL6w9E4Hpljw: Unauthorized', 'AASInaKTNjCWIPHH-aZbJnrCL6w9E4Hpljw'],
  ['chat app bot token', 'gateway closed 4004 for MTi0p6uBlvNcPb38K3FhBxnQmw.wb77DJ.aJpRmaVTpc6Q5GNoRNFNHC9uX8p7OSZV98Lfga', 'MTi0p6uBlvNcPb38K3FhBxnQmw', 'aJpRmaVTpc6Q5GNoRNFNHC9uX8p7OSZV98Lfga'],
  ['workspace bot token', 'invalid_auth for xoxb-875536139985-7260094191933-2KVEBMRv0fLMt7jUg01Mu0zB', '2KVEBMRv0fLMt7jUg01Mu0zB'],
  ['workspace app token', 'socket mode: xapp-1-ACT2Z2HPZU3-2854095125816-ca47f5f0148caccb5df34b502888af0807a67755688453f3a0f372c7e8412d84 revoked', 'ca47f5f0148caccb5df34b502888af08'],
  ['cloud key id', 'InvalidAccessKeyId: AKIARCYWC4CRAU2U6T4S does not exist', 'AKIARCYWC4CRAU2U6T4S'],
  ['another cloud key id', 'InvalidAccessKeyId.NotFound: LTAI5tfgSgPy94Guf6FpGP', 'LTAI5tfgSgPy94Guf6FpGP'],
  ['a third cloud secret id', 'AuthFailure.SecretIdNotFound AKIDJwDcOBIpy8KuZ9twKx5ag07fTUxRyJ9u', 'AKIDJwDcOBIpy8KuZ9twKx5ag07fTUxRyJ9u'],
  ['short-lived cloud token', 'calendar: 401 for ya29.a0-PXmb4MormKAFHsevQtL5z8KbJZ-2gG0Sm7_G33GF9m1Kl09EB7riQ5Mb_e0', 'PXmb4MormKAFHsevQtL5z8KbJZ'],
  ['mail service key', 'Forbidden: key-f4bbdb2d754a506464521fa14ce57aef', 'f4bbdb2d754a506464521fa14ce57aef'],
  ['newsletter key', 'API Key Invalid: 69f02a68c9363ce944d48685abc5eac0-us21', '69f02a68c9363ce944d48685abc5eac0'],
  ['shop token', '[API] Invalid API key or access token (unrecognized login or wrong password) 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', 'f87c257cd5241026abd588677e60d3c4'],
  ['messaging API key', 'Authenticate failed for SK454270fdb6cedd3f7a1b1b1798b20bc0', '454270fdb6cedd3f7a1b1b1798b20bc0'],
  ['API platform key', 'Invalid API Key PMAK-9af407aa6a6735962f3df6c4-f7c7c273e30ff6c0b5815ec86638496e24', '9af407aa6a6735962f3df6c4'],
  ['code host token', 'remote: Invalid username or token ghp_wBG3NXDXQJzh1DB6QtCl4SJm20Ft19q4pK2i', 'wBG3NXDXQJzh1DB6QtCl4SJm20Ft19q4pK2i'],
  ['code host fine-grained token', 'Bad credentials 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UEa', 'AKLEGVqeUVOAcbp6mbt2m4K'],
  ['code host group token', 'HTTP Basic: Access denied glpat-YleNnbHh14TYCDByW0jK', 'YleNnbHh14TYCDByW0jK'],
  ['package registry token', 'npm error 401 //registry.example.test/:_authToken=npm_4aYLW9NL9B4E4x9nI9VTA4JSd6tvbpvosCMm', '4aYLW9NL9B4E4x9nI9VTA4JSd6tvbpvosCMm'],
  ['payment key', 'Invalid API Key provided: sk_live_YVWBCf2fLlTRvLVRkbMwnhibTvp4u7Z58TaQhrcW', 'YVWBCf2fLlTRvLVRkbMwnhibTvp4u7Z58TaQhrcW'],
  ['AI vendor project key', 'Incorrect API key provided: sk-proj-FLSs_0l4ajHWyqAlhf7nCCSFu0Bu8jm22hkW3zqex0F3i5Vu', 'FLSs_0l4ajHWyqAlhf7nCCSFu0Bu8jm22hkW3zqex0F3i5Vu'],
  ['AI vendor key in Chinese', '模型调用失败：密钥sk-ant-api03-eUVAB9NvkupBIG_yYl5Tls1X-wE_xDPJ76U56UU-无效', 'eUVAB9NvkupBIG_yYl5Tls1X'],
  ['maps key', 'API key not valid. key=AIzaSyfFXkY3GyqavfbzZSeTf_RCjTd1oshdp5c', 'fFXkY3GyqavfbzZSeTf_RCjTd1oshdp5c'],
  ['model hub token', 'Invalid user token hf_oEkTjHOqoKCExuMvaAY6AGJxIkMNwET3yv', 'oEkTjHOqoKCExuMvaAY6AGJxIkMNwET3yv'],
  ['wiki platform token', 'Unauthorized ATATT3xFfGF0C3_fbVPB-qSr8XlTpNvD3NNLBM48kqiPfMI8uRyeci8PAqJaIAglFqEjY6bbl9ZGqyp3QZs3RoOiwl9paijYZyJV8zaSpvW3LxFfY--W8zLHR0sEERHtgKlclN9jSBoD9dxXscXJfDAf_Z9qHYA5fxRaTjKTeT6Usd39Lof_UjKAi3_iMqqa', 'C3_fbVPB-qSr8XlTpNvD3NNLBM48kqiPfMI8uRyeci8PAqJaIAglFqEjY6bbl9ZGqyp3QZs3RoOiwl9paijYZyJV8zaSpvW3LxFfY'],
  ['signed token', 'jwt expired: eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJvcHMiLCJleHAiOjE3OTk5OTk5OTl9.Xq2Lm8Zp4Rt7Vb1Nc5Hd', 'Xq2Lm8Zp4Rt7Vb1Nc5Hd'],
  // tokens of issuers no rule names: long and random
  ['an unknown issuer token after a colon-less word', 'upload refused for key RNlVFfXvjFFeisorb9LsedeuUybm', 'RNlVFfXvjFFeisorb9LsedeuUybm'],
  ['an unknown issuer token in a header', 'X-Relay-Sig MHB9xeugS6KMt4IHOzopskRQ did not match', 'MHB9xeugS6KMt4IHOzopskRQ'],
  ['an unknown base64 secret', 'decrypt failed with 3fZ0I6Jh+gmACd9pbIXuYKWq43bf7OOrFJh+9fqk5YVi==', '3fZ0I6Jh+gmACd9pbIXuYKWq43bf7OOrFJh+9fqk5YVi'],
  // private keys, whole and in parts
  ['a private key block', `key rejected:\n-----BEGIN RSA PRIVATE KEY-----\n${PEM_BODY}\n-----END RSA PRIVATE KEY-----\nend`, 'Fs2Gz7Hn9Ai3Bc5De1Qx', 'MIIEowIBAAKCAQEAz8Tq'],
  ['a private key cut before its end', `-----BEGIN OPENSSH PRIVATE KEY-----\n${PEM_BODY}`, 'Fs2Gz7Hn9Ai3Bc5De1Qx', 'MIIEowIBAAKCAQEAz8Tq'],
  ['the tail of a private key', `…${PEM_BODY.slice(70)}\n-----END PRIVATE KEY-----`, 'Fs2Gz7Hn9Ai3Bc5De1Qx', 'Pd3kE7xHq0sBn4uCv8yT'],
  ['a private key in JSON', `{"type":"service_account","private_key":"-----BEGIN PRIVATE KEY-----\\n${PEM_BODY.split('\n').join('\\n')}\\n-----END PRIVATE KEY-----\\n","client_email":"ops@example.test"}`, 'Fs2Gz7Hn9Ai3Bc5De1Qx', 'MIIEowIBAAKCAQEAz8Tq'],
  ['a private key after 私钥', `私钥：-----BEGIN EC PRIVATE KEY-----\n${PEM_BODY}\n-----END EC PRIVATE KEY-----`, 'Fs2Gz7Hn9Ai3Bc5De1Qx'],
  // URL-encoded pairs
  ['an encoded form body', 'token endpoint said invalid_client for grant_type%3Dclient_credentials%26client_secret%3DqP8vL2mZx9Rt%26scope%3Dall', 'qP8vL2mZx9Rt'],
  ['an encoded JSON body', 'body=%7B%22user%22%3A%22ops%22%2C%22password%22%3A%22Pq7Wz2Lx9%22%7D', 'Pq7Wz2Lx9'],
  ['a pair encoded twice', 'redirect lost state: access_token%253DLm4Zq8Xw2Pv%2526expires%253D3600', 'Lm4Zq8Xw2Pv'],
  ['an encoded password', 'login form: username%3Dops%26password%3DW1nter%2521Sky', 'W1nter'],
  // JSON, once and twice escaped
  ['JSON', '{"error":"auth","api_key":"Xv7Rq2Lm9Zp"}', 'Xv7Rq2Lm9Zp'],
  ['JSON escaped once', '{"detail":"{\\"client_secret\\":\\"Qm8Zr1Xv5Lp\\"}"}', 'Qm8Zr1Xv5Lp'],
  ['JSON escaped twice', '{"log":"{\\"body\\":\\"{\\\\\\"password\\\\\\":\\\\\\"Tz6Wq3Lp8Xv\\\\\\"}\\"}"}', 'Tz6Wq3Lp8Xv'],
  ['JSON escaped twice with a quote inside', '"{\\\\\\"secret\\\\\\":\\\\\\"ab\\\\\\\\\\\\\\"Rk2Vm9Lq7\\\\\\"}"', 'Rk2Vm9Lq7'],
  // headers and cookies
  ['a bearer header', 'GET /v1/me 401 (Authorization: Bearer Zk8Lq2Xv9Wp4Rt7N)', 'Zk8Lq2Xv9Wp4Rt7N'],
  ['a basic header', 'proxy said 407; Proxy-Authorization: Basic b3BzOlB3N2Rxejk=', 'b3BzOlB3N2Rxejk='],
  ['a key header', 'X-Api-Key: Qw8Er2Ty6Ui0 rejected', 'Qw8Er2Ty6Ui0'],
  ['a lower-case bearer', 'authorization: bearer Mn4Bv8Cx2Zl6Kj', 'Mn4Bv8Cx2Zl6Kj'],
  ['an Express session cookie', 'Cookie rejected: connect.sid=s%3AqW8eR4tY.Zx9Lm2Pq7vBn', 'qW8eR4tY', 'Zx9Lm2Pq7vBn'],
  ['a Set-Cookie line', 'Set-Cookie: sessionid=Lp3Xq8Zw2Rv; HttpOnly; Path=/', 'Lp3Xq8Zw2Rv'],
  ['a cookie header of several', 'Cookie: _ga=GA1.2.3.4; token=Vb6Nm1Qw9Xz; lang=zh', 'Vb6Nm1Qw9Xz'],
  // cloud connection strings and configuration
  ['a storage connection string', 'DefaultEndpointsProtocol=https;AccountName=lanhemedia;AccountKey=Zq8Lm3Xv9Pw2Rt6Yn4Kb7Hc1Jd5Fg0Sa==;EndpointSuffix=core.example.test', 'Zq8Lm3Xv9Pw2Rt6Yn4Kb7Hc1Jd5Fg0Sa'],
  ['an INI credentials file', '[default]\naws_access_key_id = AKIARCYWC4CRAU2U6T4S\naws_secret_access_key = eTCsI1+7VUsQ3UCkvyQB5RoeV21ZTxuWzZ3n6LHy', 'eTCsI1+7VUsQ3UCkvyQB5RoeV21ZTxuWzZ3n6LHy', 'AKIARCYWC4CRAU2U6T4S'],
  ['an environment block', 'env:\nOPENAI_API_KEY=sk-proj-FLSs_0l4ajHWyqAlhf7nCCSFu0Bu8jm22hkW3zqex0F3i5Vu\nFEISHU_APP_SECRET=Wd3Kq7Lz1Xv9\nPORT=3000', 'FLSs_0l4ajHWyqAlhf7nCCSFu0Bu8jm22hkW3zqex0F3i5Vu', 'Wd3Kq7Lz1Xv9'],
  ['YAML', 'config error at line 4:\ndb:\n  user: ops\n  password: "Yq7Rw2Lz5"\n', 'Yq7Rw2Lz5'],
  ['an element', '<Credentials><AccessKeyId>ops</AccessKeyId><SecretAccessKey>Hw2Zq9Lm4Xv7</SecretAccessKey></Credentials>', 'Hw2Zq9Lm4Xv7'],
  ['WeCom corpsecret', 'gettoken failed: corpid=ww12ab corpsecret=Tq5Nz8Wx3Lp1Vm errcode=40001', 'Tq5Nz8Wx3Lp1Vm'],
  // addresses that carry credentials
  ['a chat webhook', 'post to https://hooks.slack.example/services/T0AB/B0CD/Xk2Lq8Zw4Rv6 failed', 'Xk2Lq8Zw4Rv6'],
  ['a group robot webhook', '推送失败：https://oapi.example.test/robot/send?access_token=9c1e5b7a3f2d4e6a8b0c', '9c1e5b7a3f2d4e6a8b0c'],
  ['a bot API address', 'GET https://api.telegram.example/bot6093482715:AASInaKTNjCWIPHH-aZbJnrCL6w9E4Hpljw/getMe 404', 'AASInaKTNjCWIPHH-aZbJnrCL6w9E4Hpljw'],
  ['a database address', 'MongoServerError: bad auth for mongodb+srv://ops:Pw7Lq2Zx@cluster0.example.test/app', 'Pw7Lq2Zx'],
  ['a driver address without a scheme', 'dial ops:Mq3Zx8Lw@tcp(10.0.0.5:3306)/news: refused', 'Mq3Zx8Lw'],
  // mixed and multi-line
  ['a stack with a secret inside', 'Error: request failed\n    at fetch (client.js:10)\n    headers: {"x-api-key":"Lx5Vq9Zw2Mn8"}\n    at run (index.js:3)', 'Lx5Vq9Zw2Mn8'],
  ['a key word, then the pair on the next line', 'Invalid credentials:\npassword=Gv6Bn1Mq8', 'Gv6Bn1Mq8'],
  ['a bearer token in Chinese text', '请求被拒绝（Bearer Wx3Zq7Lm1Vb9Np），请重新登录', 'Wx3Zq7Lm1Vb9Np'],
  ['--api-key with an equals sign', 'plugin-manager install --api-key=Jr8Wq2Xm5Lz9 failed', 'Jr8Wq2Xm5Lz9'],
  ['a password in a sentence', 'FATAL: password authentication failed for user "ops" (password was Gq7!Lm2pZx)', 'Gq7!Lm2pZx'],
  ['a key after a space', 'relay refused api-key Jq8Wz2Lm5Xv9Pr3Tn6', 'Jq8Wz2Lm5Xv9Pr3Tn6'],
  ['a webhook signing secret', 'webhook secret whsec_Kq8Zr2Lx9Wp4Vt8Nk3Bd6Hs mismatch', 'Kq8Zr2Lx9Wp4Vt8Nk3Bd6Hs'],
  ['a chat platform app secret', 'tenant_access_token failed: app_secret: Kd8Wz3Lq!x invalid', 'Kd8Wz3Lq'],
];

// [what it is, a text that only looks like one with secrets]
const INNOCENT: Array<[string, string]> = [
  ['an aspect ratio and frame rate', 'Unsupported output 16:9@60fps for this preset'],
  ['a time and a studio', 'Booking 10:30@Studio-B overlaps another booking'],
  ['the Bearer scheme named in a sentence', 'The relay expects the Bearer scheme in the Authorization header.'],
  ['a missing Bearer token', 'The Bearer token is missing.'],
  ['a file name with a colon and an at sign', 'Could not move rundown:final@studio.pdf into the archive'],
  ['a long folder path', 'Could not organize /Users/lanhe/Documents/Evening_News_Archive_2026/December_Rundowns/Rundown_21-00.md: file is locked'],
  ['a long Windows path', 'Could not read D:\\Broadcast\\Evening_News_Archive_2026\\December_Rundowns\\Weekly_Production_Schedule_Final\\Rundown.docx'],
  ['a long relative path', 'organizer: skipped media/Evening_News_Archive_2026/December_Rundowns/Studio_B_Camera_Logs/clip_0042.mov'],
  ['a password rule', 'The new password must be at least 10 characters and differ from the current one.'],
  ['a password changed', 'Password changed. Sign in again.'],
  ['a test summary', 'pass: 12, fail: 0, skipped: 3'],
  ['token counts', 'max_tokens=4096; token_count: 512; tokens used: 3100'],
  ['a password length', 'password_length: 8; auth_type: oauth'],
  ['credential words that only say what failed', 'Invalid credentials: password'],
  ['a missing key named', 'Missing secret: api_key'],
  ['a wrong password in Chinese', '密码错误，请重试'],
  ['an empty password in Chinese', '密码为空，请输入密码'],
  ['a password rule in Chinese', '新密码为8位以上的字母和数字组合'],
  ['an expired mail code', '授权码已过期，请在邮箱设置中重新生成'],
  ['a missing private key file', '私钥文件不存在，请重新导入证书'],
  ['a setting not configured', 'AppSecret 未配置，请在管理后台填写'],
  ['a session id', 'session 3f1c2a9e-8b7d-4c6e-9f0a-1b2c3d4e5f60 not found'],
  ['a commit', 'plugin built from commit a94a8fe5ccb19ba61c4c0873d391e987982fbbd3 is outdated'],
  ['an object id', 'blob 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b is missing'],
  ['a timestamp', 'job started 2026-12-13T21:00:00+08:00 and timed out'],
  ['an ffmpeg command', 'ffmpeg -i in.mp4 -s 1920x1080 -r 30 -p 2 out.mp4 exited with 1'],
  ['mkdir -p', 'mkdir -p /tmp/kelvanto/out failed: read-only file system'],
  ['a port flag', 'psql -h db.internal -p 5432 -U ops: connection refused'],
  ['ssh with a port', 'ssh -p 2222 ops@10.0.0.2: connection timed out'],
  ['a request id', 'Request ID: req_8fK2xLmQ9pZt3vBn7YwR'],
  ['a document name with a colon', 'Could not index 晚间新闻 “规范”: v2.md'],
  ['a rundown name with a time', 'Rundown 21:00.md is still processing'],
  ['a camera input', 'camera CAM-03:HDMI@1080p lost signal'],
  ['a mail link', 'write to mailto:desk@lanhe.example for access'],
  ['a password flag without a value', 'docker login -u ops --password-stdin failed'],
  ['a key frame interval', 'key-frame interval 2s exceeds the limit'],
  ['a long identifier', 'EveningNewsRundownFinalVersionApprovedByEditor is locked'],
  ['a snake-case file stem', 'Episode_2026_12_13_Final_v2_approved_by_editor was moved'],
  ['a resolution', 'Resolution 3840x2160@59.94 is not supported'],
  ['risk-free words', 'risk-free preview; task-list refreshed'],
  ['a client secret required', 'client_secret is required'],
  ['a Secret Key required', 'Secret Key is required'],
  ['a bearer challenge', 'WWW-Authenticate: Bearer realm="api", error="invalid_token"'],
  ['a token that expired', 'The token expired at 10:30. Please sign in again.'],
  ['a password reset', 'password reset link sent to desk@lanhe.example'],
  ['a token of a version', 'token v2.1 format is not supported'],
  ['a uid and gid', 'docker run -u 1000:1000 newsdesk/worker exited 1'],
  ['a cache key path', 'cache key: thumbnails/2026/12/17/img_0001.jpg evicted'],
  ['a sort key', 'sort key = updated_at is not indexed'],
  ['an authorization header missing', 'Authorization: missing header'],
  ['two commit hashes', 'expected 3f786850e387550fdab836ed7e6dc881de23001b, got 89e6c98d92887913cadf06b2adb97f26cde4849b'],
  ['a port flag after a user', 'mysql -h db -P 3306 -u ops: Access denied'],
];

const en = Object.assign((text: string) => translate('en-US', text), { locale: 'en-US' });

// The parts of a secret long enough to give it away: every run of 8 of its characters (or the
// whole of a shorter one).
function fragments(secret: string): string[] {
  if (secret.length <= 8) return [secret];
  return Array.from({ length: secret.length - 7 }, (_, i) => secret.slice(i, i + 8));
}

describe('secrets in service error texts', () => {
  it('the table holds the cases it promises', () => {
    expect(SECRETS.length).toBeGreaterThanOrEqual(80);
    expect(INNOCENT.length).toBeGreaterThanOrEqual(30);
  });

  it.each(SECRETS)('%s: nothing of the secret shows', (_name, text, ...secrets) => {
    const scrubbed = scrubServiceMessage(text);
    // the whole way: an answer's error text, normalised and presented by a view
    const presented = presentFailure('Could not connect.', new ProductRequestError({ status: 400, message: text }), en);
    const normalised = normaliseError({ error: { message: text } }).message;
    for (const out of [scrubbed, presented, normalised]) {
      for (const secret of secrets) for (const part of fragments(secret)) expect(out).not.toContain(part);
    }
    expect(scrubbed).toMatch(/\[redacted( URL| data)?\]/);
  });

  it.each(INNOCENT)('%s: kept as it is', (_name, text) => {
    expect(scrubServiceMessage(text)).toBe(text);
  });
});

describe('the cut comes after the scrub', () => {
  it.each([
    ['a token straddling the 4,096th character', 'x '.repeat(2040) + 'key RNlVFfXvjFFeisorb9LsedeuUybm', 'RNlVFfXvjFFeisorb9LsedeuUybm'],
    ['a pair straddling it', `${'word '.repeat(817)}password=Gv6Bn1Mq8Wz`, 'Gv6Bn1Mq8Wz'],
    ['a token straddling the 16,384th character of one text', `${'y'.repeat(10)} ${'word '.repeat(3272)}ghp_wBG3NXDXQJzh1DB6QtCl4SJm20Ft19q4pK2i`, 'wBG3NXDXQJzh1DB6QtCl4SJm20Ft19q4pK2i'],
  ])('%s', (_name, text, secret) => {
    for (const out of [normaliseError(text).message, normaliseError({ error: text }).message, scrubServiceMessage(text)]) {
      expect(out.length).toBeLessThanOrEqual(4096);
      for (const part of fragments(secret)) expect(out).not.toContain(part);
    }
  });
});

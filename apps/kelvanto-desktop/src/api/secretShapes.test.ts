// More service error texts with credentials in the shapes tools, shops and chat services write
// them (command lines, other authorization schemes, shop cookies, hooks written without their
// scheme, Chinese sentences that set a password), and texts a user needs that only look like
// secrets (checksums, dated folders, log ids).
import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/locale';
import { ProductRequestError, presentFailure, scrubServiceMessage } from './errors';

const en = Object.assign((text: string) => translate('en-US', text), { locale: 'en-US' });
// every run of 8 characters of a secret (or the whole of a shorter one) gives it away
const frags = (s: string) => (s.length <= 8 ? [s] : Array.from({ length: s.length - 7 }, (_, i) => s.slice(i, i + 8)));

// [what it is, the service's text, the secret in it]
const SECRETS: Array<[string, string, string]> = [
  ['a broker login in JSON', '{"user":"mqtt-ops","pass":"Vr72kQzLm4"} rejected by broker', 'Vr72kQzLm4'],
  ['curl -u', 'curl -u newsdesk:Tb84mWq2Zr https://feeds.internal/upload returned 401', 'Tb84mWq2Zr'],
  ['curl --user', 'curl --user newsdesk:Tb84mWq2Zr --fail exited 22', 'Tb84mWq2Zr'],
  ['openssl passin', 'openssl pkcs12 -in cert.p12 -passin pass:Qm39xLw7Rk failed: mac verify failure', 'Qm39xLw7Rk'],
  ['unzip -P', 'unzip -P Lh2026Arch! rundown.zip: incorrect password', 'Lh2026Arch!'],
  ['7z -p glued', '7z x -pGk82mZq4Lw media.7z: Wrong password', 'Gk82mZq4Lw'],
  ['oracle easy connect', 'sqlplus newsops/Tg7mLq2xW@db01:1521/NEWS: ORA-01017', 'Tg7mLq2xW'],
  ['net use', 'net use \\\\nas01\\media /user:ops Zp39kWm7q! failed: System error 86', 'Zp39kWm7q!'],
  ['Authorization Splunk uuid', 'HEC 403 (Authorization: Splunk 8f4e2b1c-6d3a-4e9f-a1b2-c3d4e5f60718)', '8f4e2b1c-6d3a-4e9f-a1b2-c3d4e5f60718'],
  ['Authorization OAuth hex', 'Authorization: OAuth 6b1f0c9d2e3a4b5c6d7e8f9a0b1c2d3e failed', '6b1f0c9d2e3a4b5c6d7e8f9a0b1c2d3e'],
  ['subscription key header', 'Ocp-Apim-Subscription-Key: 3f5a9c0e7b2d4a6f8e1c3b5d7a9f0e2c was rejected', '3f5a9c0e7b2d4a6f8e1c3b5d7a9f0e2c'],
  ['amap key', '高德地图返回 INVALID_USER_KEY，key=5b3c7e9a1d2f4b6c8e0a2c4e6b8d0f1a', '5b3c7e9a1d2f4b6c8e0a2c4e6b8d0f1a'],
  ['wecom webhook no scheme', 'POST qyapi.weixin.example/cgi-bin/webhook/send?key=693a91f6-7e2b-4c1d-9a8f-5b3e2d1c0f9e 93000', '693a91f6-7e2b-4c1d-9a8f-5b3e2d1c0f9e'],
  ['feishu hook no scheme', '飞书机器人推送失败 open.feishu.example/open-apis/bot/v2/hook/2c7e9b14-5a3d-4f8e-b1c6-0d9a8e7f6b5c', '2c7e9b14-5a3d-4f8e-b1c6-0d9a8e7f6b5c'],
  ['slack hook no scheme', 'hooks.slack.example/services/T04RQ8MZK/B06LPNX2H/pX8qLm2Zr7Wt4Kv9Nb3Hc6Jd', 'pX8qLm2Zr7Wt4Kv9Nb3Hc6Jd'],
  ['taobao cookie2', '采集失败：cookie2=1f3e5a7c9b0d2e4f6a8c0b1d3e5f7a9c; _m_h5_tk=9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d_1797000000000', '1f3e5a7c9b0d2e4f6a8c0b1d3e5f7a9c'],
  ['taobao m_h5_tk', '采集失败 _m_h5_tk=9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d_1797000000000', '9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d'],
  ['bili SESSDATA', 'request rejected with SESSDATA=a1b2c3d4%2C1797000000%2C8e1d4%2Ac1 set', 'a1b2c3d4%2C1797000000'],
  ['jd pt_key', '京东登录态失效：pt_key=AAJnB2xNADBcT1b0kZ8mQ4rLw9sX7yV3; pt_pin=jd_ops', 'AAJnB2xNADBcT1b0kZ8mQ4rLw9sX7yV3'],
  ['HMAC_KEY env', 'env check failed: HMAC_KEY=Kw83LmQz02 too short', 'Kw83LmQz02'],
  ['AES_KEY env', 'decrypt error AES_KEY=Zr4kP9wQx7Lm2Nv5', 'Zr4kP9wQx7Lm2Nv5'],
  ['密码重置为', '已将管理员密码重置为Tq82mzLw9，请登录后修改', 'Tq82mzLw9'],
  ['密码设置为 spaced', '临时密码设置为 Qm83kxLp7，有效期24小时', 'Qm83kxLp7'],
  ['凭证', '七牛上传失败，上传凭证：Wm4Zq8Lr2Kx7Vn5Bt3', 'Wm4Zq8Lr2Kx7Vn5Bt3'],
  ['密匙', '阿里云 AccessKey 密匙：Hq72LmZx9Wp4', 'Hq72LmZx9Wp4'],
  ['密钥 ideographic space', '接口签名错误，密钥\u3000Rt58kWq2Lm9x', 'Rt58kWq2Lm9x'],
  ['netrc', 'netrc: machine feeds.internal login ops password Nb74xQ2mW', 'Nb74xQ2mW'],
  ['API key no colon hex', 'OpenWeather rejected unknown API key 3c6e0b8a9c15224a8228b9a98ca1531d', '3c6e0b8a9c15224a8228b9a98ca1531d'],
  ['Basic bare', 'upstream proxy refused Basic b3BzOkxoMjAyNiFuZXdzZGVzaw==', 'b3BzOkxoMjAyNiFuZXdzZGVzaw'],
  ['yaml block scalar', 'invalid config:\n  client_secret: >-\n    Wq8Lm2Zr7Kx4Vn9B\n  scope: all', 'Wq8Lm2Zr7Kx4Vn9B'],
  ['multi-word passphrase', 'gpg: passphrase: correct horse battery staple rejected', 'battery staple'],
  ['redis url empty user', 'ERR AUTH failed for redis://:Rp9xQ2mLw@cache.internal:6379/0', 'Rp9xQ2mLw'],
  ['amqp', 'AMQP connection refused amqp://guest:Gz8Kq3Lm@mq.internal:5672/', 'Gz8Kq3Lm'],
  ['mssql connstr', 'Login failed: Server=db01;User Id=sa;Password=Lh@2026db;TrustServerCertificate=true', 'Lh@2026db'],
  ['aws configure set', 'aws configure set aws_secret_access_key qR7zXw2LmP9kV4nB8tY3cD6fG1hJ5sA0eU2iO4 failed', 'qR7zXw2LmP9kV4nB8tY3cD6fG1hJ5sA0eU2iO4'],
  ['aliyun secret bare', 'SignatureDoesNotMatch using 7LqWz2Xm9Kp4Vr8Nt3Bs6Hd1Fg5Jc', '7LqWz2Xm9Kp4Vr8Nt3Bs6Hd1Fg5Jc'],
  ['feishu tenant token', 'tenant_access_token invalid: t-g1044ghJ2KWXQ7Y3ZP5M4N6R8S0T2V4X6Z8B0D', 'g1044ghJ2KWXQ7Y3ZP5M4N6R8S0T2V4X6Z8B0D'],
  ['dingtalk SEC', '钉钉加签失败 SEC7f3a9b1c5d2e8f4a6b0c3d7e9f1a2b4c6d8e0f2a4b6c8d0e1f3a5b7c9d1e', 'SEC7f3a9b1c5d2e8f4a6b0c3d7e9f1'],
  ['kafka jaas', 'sasl.jaas.config=PlainLoginModule required username="ops" password="Kf82mQzL4w";', 'Kf82mQzL4w'],
  ['php secret', "Array ( [api_secret] => Lp72kQ9zWm [env] => prod )", 'Lp72kQ9zWm'],
  ['url-encoded json twice', 'state=%257B%2522refresh_token%2522%253A%2522Rf83kLq2Zm9W%2522%257D', 'Rf83kLq2Zm9W'],
  ['pem encrypted', 'load failed\n-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkqhkiG9w0BBQ0wQTApBgkqhkiG9w0BBQwwHAQI\nQm9kZXJhdGVseUxvbmc=\n-----END ENCRYPTED PRIVATE KEY-----', 'Qm9kZXJhdGVseUxvbmc'],
  ['pem pgp', '-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBGWc3kQBCADx9Lq2Zm\n=Xk2p\n-----END PGP PRIVATE KEY BLOCK-----', 'lQOYBGWc3kQBCADx9Lq2Zm'],
  ['pem crlf', '-----BEGIN RSA PRIVATE KEY-----\r\nMIICXAIBAAKBgQCx7Lm2Zq9\r\nWp4Kr8Nt3\r\n-----END RSA PRIVATE KEY-----', 'Wp4Kr8Nt3'],
  ['json escaped twice chinese', '{"msg":"{\\"data\\":\\"{\\\\\\"密码\\\\\\":\\\\\\"Zq82LmWx4\\\\\\"}\\"}"}', 'Zq82LmWx4'],
  ['secret key fullwidth', 'SecretKey：Lm83Zq2Wx7Kp 无效', 'Lm83Zq2Wx7Kp'],
  ['x-auth-token', 'X-Auth-Token: c3a9f1e2b7d84605 not valid', 'c3a9f1e2b7d84605'],
  ['sign=', 'WeChat pay: sign=Zq8Lm2Wx7Kp4Rt9N error', 'Zq8Lm2Wx7Kp4Rt9N'],
];

// [what it is, a text that only looks like one with secrets]
const INNOCENT: Array<[string, string]> = [
  ['srt timing', 'Subtitle cue 00:12:34,560 --> 00:12:36,000 overlaps the next'],
  ['aspect 4:3', 'Source 4:3 letterbox not supported at 25fps'],
  ['version', 'Kelvanto 140.0.0 needs service 140.0.2 or later'],
  ['browser UA', 'Chrome/131.0.6778.85 Safari/537.36 is not supported'],
  ['sha256', 'checksum mismatch for ggml-base.bin: expected 60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe'],
  ['sha256 prefix', 'image digest sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824 not found'],
  ['uuid job', 'job 1b4e28ba-2fa1-41d2-883f-0016d3cca427 failed'],
  ['file name', 'Could not open Rundown_Final_v3_2026-12-17.docx'],
  ['chinese file', '无法读取 晚间新闻_第12期_终版.mp4'],
  ['long path', 'Cannot write /home/lanhe/Videos/Studio_B/Recordings/2026/12/17/Evening_News_Full_Episode_Master_Copy.mov'],
  ['token limit', 'token limit exceeded: 128000'],
  ['密码长度', '密码长度至少为8位'],
  ['密码为必填', '密码为必填项'],
  ['口令是 6', '口令是 6 到 20 位字母或数字'],
  ['密钥 AES-256', '密钥 AES-256 不受支持'],
  ['mysql -p prompt', 'mysql -u ops -p -h db.internal news: Access denied'],
  ['stack', 'at Object.<anonymous> (/app/dist/main.js:120:15)'],
  ['model', 'Model whisper-large-v3-turbo not found'],
  ['primary key', 'Primary key: episode_id'],
  ['music key', 'BPM 120, key: C#m'],
  ['refresh expired', 'Refresh failed (refresh_token: expired)'],
  ['order id', '订单号 2026121712345678901 同步失败'],
  ['alibaba request id', 'RequestId: 5E8A3C2B-9F1D-4A7E-B6C3-0D2F1E4A5B6C'],
  ['log id mixed', 'log_id: 20261217193015Ab3Kx9Lm2Qz7Wp'],
  ['S3 HostId', '<Code>AccessDenied</Code><RequestId>4442587FB7D0A2F9</RequestId>'],
  ['docker run port', 'docker run -p 8080:80 newsdesk/web failed'],
  ['password protected pdf', 'password-protected PDF: Budget_2027.pdf cannot be indexed'],
  ['time ratio', 'Playout at 21:45 daily, 16:10 display'],
  ['camel class name', 'NullPointerException in EpisodeScheduleRepository2026Impl'],
  ['a form boundary', 'Content-Type: multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW'],
  ['ffmpeg codec', 'Encoder libx264 -preset veryfast -crf 23 failed'],
  ['git branch', 'cannot checkout feature/Evening-News-2026Q4-redesign'],
];

describe('secrets in the shapes of tools, shops and chat services', () => {
  it.each(SECRETS)('%s: nothing of the secret shows', (_name, text, secret) => {
    const scrubbed = scrubServiceMessage(text);
    const presented = presentFailure('Could not connect.', new ProductRequestError({ status: 400, message: text }), en);
    for (const out of [scrubbed, presented]) for (const part of frags(secret)) expect(out).not.toContain(part);
  });
});

describe('texts a user needs stay readable', () => {
  it.each(INNOCENT)('%s: kept as it is', (_name, text) => {
    expect(scrubServiceMessage(text)).toBe(text);
  });
});

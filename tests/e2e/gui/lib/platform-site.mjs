// The imitated platform sites for the program's platform views: the page-script fixtures behind a
// local proxy that answers CONNECT for the platform hosts with TLS under a certificate made now by
// a test CA. The program trusts that certificate for those hosts only, through the environment
// this gives (`env`); every other host the proxy refuses and notes.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import tls from 'node:tls';

import { HOSTS, PlatformFixtures } from '../../marketing-scripts/fixtures/server.mjs';

function makeCertificate(folder) {
  const file = (name) => path.join(folder, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-days', '2', '-subj', '/CN=Kelvanto platform test CA', '-keyout', file('ca.key'), '-out', file('ca.pem'));
  openssl('req', ...ec, '-subj', '/CN=platform fixtures', '-keyout', file('site.key'), '-out', file('site.csr'));
  const names = Object.keys(HOSTS).map((host) => `DNS:${host}`).join(',');
  writeFileSync(file('site.ext'), `subjectAltName=${names}\nbasicConstraints=CA:FALSE\n`);
  openssl('x509', '-req', '-in', file('site.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', file('site.ext'), '-out', file('site.pem'));
  return { cert: file('site.pem'), key: file('site.key') };
}

export class PlatformSite {
  async start(folder = mkdtempSync(path.join(process.env.KELVANTO_E2E_TMP ?? '/tmp', 'platforms-'))) {
    this.fixtures = new PlatformFixtures();
    await this.fixtures.start();
    this.certificate = makeCertificate(folder);
    const secure = { key: readFileSync(this.certificate.key), cert: readFileSync(this.certificate.cert) };
    // Every tunnel asked for, and the hosts refused.
    this.tunnels = [];
    this.refused = [];
    this.proxy = http.createServer((req, res) => {
      this.refused.push(req.url);
      res.writeHead(403).end();
    });
    this.proxy.on('connect', (req, socket) => {
      const [host, port] = req.url.split(':');
      this.tunnels.push(host);
      if (!(host in HOSTS) || port !== '443') {
        this.refused.push(req.url);
        socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
        return;
      }
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n', () => {
        const secured = new tls.TLSSocket(socket, { isServer: true, ...secure });
        secured.on('error', () => socket.destroy());
        this.fixtures.server.emit('connection', secured);
      });
      socket.on('error', () => {});
    });
    await new Promise((resolve) => this.proxy.listen(0, '127.0.0.1', resolve));
    return this;
  }

  // What the program needs to reach these sites instead of the real ones.
  get env() {
    return {
      KELVANTO_CHILD_VIEW_PROXY: `http://127.0.0.1:${this.proxy.address().port}`,
      KELVANTO_CHILD_VIEW_TEST_CERT: this.certificate.cert,
      KELVANTO_CHILD_VIEW_TEST_HOSTS: Object.keys(HOSTS).join(','),
    };
  }

  async stop() {
    this.proxy?.closeAllConnections();
    await new Promise((resolve) => (this.proxy ? this.proxy.close(resolve) : resolve()));
    await this.fixtures?.stop();
  }
}

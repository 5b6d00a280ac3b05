// Every request that makes or charges something (a job, an operation, a run, a task, an upload)
// goes out through the kept request (api/keptRequest.ts): the same id until settled, one in flight,
// for the account that asked, with a time limit. This check reads the syntax tree of the page's
// sources and fails on such a request sent another way: its address used outside the one function
// that sends it (whole or put together from pieces), or that function used other than called inside
// the function handed to `sendKept` (or to a wrapper that calls it), or inside a local function only
// ever called there. The kept request owns the id: a kept function that mints one of its own, or a
// scope whose key is new on each call, keeps nothing.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== 'viewTestKit.tsx' ? [path] : [];
  });
}

// The paid or creating requests: the function that sends each, the file it lives in, and a piece of
// its address found nowhere else.
interface Paid {
  sender: string;
  file: string;
  address?: string;
}

const PAID: Paid[] = [
  { sender: 'submitTalkingOperation', file: 'views/media/mediaApi.ts', address: '/v1/talking/projects/${enc(project)}/operations' },
  { sender: 'submitClips', file: 'views/media/mediaApi.ts', address: '/v1/drama/cloud/intents/clip/batch' },
  { sender: 'createJob', file: 'views/media/mediaApi.ts', address: "'/v1/media/jobs'" },
  { sender: 'queueUpscale', file: 'views/media/mediaApi.ts', address: '/v1/media/topaz/queue' },
  { sender: 'createTalkingProduction', file: 'views/media/mediaApi.ts', address: "'/v1/talking-productions'" },
  { sender: 'createDramaProject', file: 'views/media/mediaApi.ts', address: '/v1/drama/projects?response=project' },
  { sender: 'createDraftView', file: 'views/media/dramaSubjects.ts', address: "'/v1/drama/draft-views'" },
  { sender: 'createRegistration', file: 'views/media/dramaSubjects.ts', address: "'/v1/drama/registrations'" },
  { sender: 'createFilmProduction', file: 'views/media/dramaFilm.ts', address: "'/v1/drama/productions'" },
  { sender: 'startDramaGeneration', file: 'views/media/mediaApi.ts', address: '/v1/drama/generations/${enc(id)}`' },
  // Uploads: each makes a stored file, which a second send would make again.
  { sender: 'uploadSource', file: 'views/media/mediaApi.ts', address: '/v1/media/sources?${query}' },
  { sender: 'uploadTalkingFile', file: 'views/media/mediaApi.ts', address: '/v1/talking/uploads/${enc(project)}' },
  { sender: 'uploadCanvasMedia', file: 'views/media/mediaApi.ts', address: '/v1/commercial-canvas/media/${enc(file.name)}' },
  { sender: 'uploadDramaAsset', file: 'views/media/dramaSubjects.ts', address: '/v1/drama/assets?name=' },
  { sender: 'composeFilm', file: 'views/media/dramaFilm.ts', address: '/compose`' },
  { sender: 'runAutomation', file: 'views/scheduled/automationApi.ts', address: '/run`' },
  { sender: 'uploadDocument', file: 'views/knowledge/knowledgeApi.ts', address: '/documents/upload' },
  { sender: 'createContractTask', file: 'views/bresko-contract/contractApi.ts', address: "'/v1/bresko-contract/tasks'" },
  { sender: 'prepareAnalysis', file: 'views/marketing/marketingApi.ts', address: '/v1/marketing/studio/analysis/prepare' },
  // A task of the center's pages: it gets the brand's facts, and a workbench start the product's images.
  { sender: 'startTask', file: 'views/marketing/MarketingView.tsx' },
];

// Views whose paid requests move onto the kept request in a change of their own: a call there is
// checked once the view uses the kept request at all. Remove an entry when its view has moved.
const MOVING_ELSEWHERE: string[] = [];

// The kept request and the wrappers that make one, each with the place of the function it sends.
const KEPT: Record<string, number> = { sendKept: 1, sendEachPlanned: 2, sendKeptTogether: 2, sendUpload: 2, sameProductionRequest: 2, sameSubjectRequest: 2 };
const WRAPPERS = { sendEachPlanned: 'api/keptRequest.ts', sendUpload: 'api/keptRequest.ts', sameProductionRequest: 'views/media/localState.ts', sameSubjectRequest: 'views/media/localState.ts' };

const parse = (name: string, text: string) => ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, name.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);

// Each source with a checker over them all: a local function is followed by what it is, not by its name.
function program(texts: Record<string, string>) {
  const parsed = new Map(Object.entries(texts).map(([name, text]) => [name, parse(name, text)]));
  const host = ts.createCompilerHost({});
  host.getSourceFile = (name) => parsed.get(name);
  host.fileExists = (name) => parsed.has(name);
  host.readFile = (name) => texts[name];
  const options: ts.CompilerOptions = { noLib: true, types: [], jsx: ts.JsxEmit.Preserve, moduleResolution: ts.ModuleResolutionKind.Bundler, module: ts.ModuleKind.ESNext };
  return { parsed, checker: ts.createProgram([...parsed.keys()], options, host).getTypeChecker() };
}

type Body = ts.FunctionLikeDeclaration;
const hasBody = (node: ts.Node): node is Body => ts.isFunctionLike(node) && 'body' in node && node.body !== undefined;
const enclosing = (node: ts.Node): Body | undefined => {
  for (let up = node.parent; up; up = up.parent) if (hasBody(up)) return up;
  return undefined;
};
const outer = (node: ts.Node) => {
  let at = node;
  while (ts.isParenthesizedExpression(at.parent) || ts.isAsExpression(at.parent)) at = at.parent;
  return at;
};
// `node` is the function a kept request sends (`sendKept(scope, node)`).
const sentByKept = (node: ts.Node) => {
  const at = outer(node);
  const call = at.parent;
  return !!call && ts.isCallExpression(call) && ts.isIdentifier(call.expression) && call.expression.text in KEPT && call.arguments[KEPT[call.expression.text]!] === at;
};
const exported = (node: ts.Node) => ts.canHaveModifiers(node) && !!ts.getModifiers(node)?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword);

// The name a function is known by in its file: a declared function, or one given to a constant.
function nameOf(fn: Body): { name: ts.Identifier; exported: boolean } | undefined {
  if (ts.isFunctionDeclaration(fn) && fn.name) return { name: fn.name, exported: exported(fn) };
  const at = outer(fn);
  if (ts.isVariableDeclaration(at.parent) && at.parent.initializer === at && ts.isIdentifier(at.parent.name)) {
    return { name: at.parent.name, exported: exported(at.parent.parent.parent) };
  }
  return undefined;
}

// Whatever `node` does happens inside a kept request: its function is sent by one, or lies inside
// one, or is a local function only ever called there. A function handed elsewhere (a method, one
// exported, one passed on by name) may run at any time.
function insideKept(node: ts.Node, references: (name: ts.Identifier) => ts.Identifier[], below: ReadonlySet<Body> = new Set()): boolean {
  const fn = enclosing(node);
  if (!fn || below.has(fn)) return false;
  if (sentByKept(fn)) return true;
  const path = new Set([...below, fn]);
  const named = nameOf(fn);
  if (named) {
    if (named.exported) return false;
    const uses = references(named.name);
    return uses.length > 0 && uses.every((use) => sentByKept(use) || ((call) => call !== null && insideKept(call, references, path))(calledAt(use)));
  }
  return (ts.isArrowFunction(fn) || ts.isFunctionExpression(fn)) && insideKept(fn, references, path);
}

// The call that calls `use` (`use(…)`, `api.use(…)`), if that is what is done with it.
function calledAt(use: ts.Node): ts.CallExpression | null {
  const callee = ts.isPropertyAccessExpression(use.parent) && use.parent.name === use ? use.parent : use;
  const at = outer(callee);
  return ts.isCallExpression(at.parent) && at.parent.expression === at ? at.parent : null;
}

// A name that is not a use of what it names: its own declaration, an import, a property's, an
// attribute's or a type's name. A destructured `{ sender }` declares it under its own name; `{ sender: other }` does not.
function notAUse(id: ts.Identifier): boolean {
  const up = id.parent;
  // Imported under another name, its calls would not be found: that is a use, handed on.
  if (ts.isImportSpecifier(up) && up.propertyName === id && up.name.text !== id.text) return false;
  if ((ts.isFunctionDeclaration(up) || ts.isVariableDeclaration(up) || ts.isParameter(up) || ts.isBindingElement(up)) && up.name === id) return true;
  if ((ts.isPropertyAssignment(up) || ts.isPropertySignature(up) || ts.isMethodSignature(up) || ts.isMethodDeclaration(up) || ts.isPropertyDeclaration(up) || ts.isJsxAttribute(up)) && up.name === id) return true;
  for (let at: ts.Node | undefined = up; at; at = at.parent) if (ts.isImportDeclaration(at) || ts.isTypeNode(at)) return true;
  return false;
}

export interface PaidCheck {
  sender: string;
  // The file that makes the sender: there it may be handed on (exported, given to the pages).
  home?: string;
}

// A check over the given sources: the uses of a sender that are not a call inside a kept request
// ("file:line: text"). Any use counts, not only a call: a sender handed on (`.then(sender)`,
// `const start = sender`, `{ sender: start }`) is sent elsewhere.
export function paidCheck(texts: Record<string, string>): (check: PaidCheck) => string[] {
  const { parsed, checker } = program(texts);
  const files = [...parsed].map(([name, file]) => {
    const identifiers: ts.Identifier[] = [];
    const visit = (node: ts.Node) => {
      if (ts.isIdentifier(node)) identifiers.push(node);
      ts.forEachChild(node, visit);
    };
    visit(file);
    // `{ name }` and `export { name }` name the variable, not only a property or an export.
    const symbolOf = (id: ts.Identifier) =>
      ts.isShorthandPropertyAssignment(id.parent) ? checker.getShorthandAssignmentValueSymbol(id.parent)
        : ts.isExportSpecifier(id.parent) ? checker.getExportSpecifierLocalTargetSymbol(id.parent)
          : checker.getSymbolAtLocation(id);
    const references = (declared: ts.Identifier) => {
      const symbol = symbolOf(declared);
      return identifiers.filter((id) => id !== declared && id.text === declared.text && !notAUse(id) && symbolOf(id) === symbol);
    };
    return { name, file, identifiers, references };
  });
  return ({ sender, home }) =>
    files.flatMap(({ name, file, identifiers, references }) => {
      return identifiers
        .filter((id) => id.text === sender && !notAUse(id))
        .filter((id) => ((call) => (call === null ? name !== home : !insideKept(call, references)))(calledAt(id)))
        .map((id) => {
          const { line } = file.getLineAndCharacterOfPosition(id.getStart());
          return `${name}:${line + 1}: ${file.text.split('\n')[line]!.trim()}`;
        });
    });
}

// An address written with any quote: '/v1/x', "/v1/x" and `/v1/x` are the same request.
const sendsTo = (address: string) => new RegExp(address.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/^'|'$/g, '[\'"`]'));

// A part of a text not known from the source alone.
const UNKNOWN = '\u0001';

// The texts a file puts together (`'/v1/' + 'x'`, `${BASE}/x`, a constant named for a piece), each
// with what is not known from the sources as UNKNOWN.
function builtTexts(file: ts.SourceFile, checker: ts.TypeChecker): string[] {
  const fold = (node: ts.Expression, depth: number): string => {
    if (depth > 6) return UNKNOWN;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
    if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node)) return fold(node.expression, depth);
    if (ts.isTemplateExpression(node)) return node.head.text + node.templateSpans.map((span) => fold(span.expression, depth + 1) + span.literal.text).join('');
    if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) return fold(node.left, depth + 1) + fold(node.right, depth + 1);
    if (ts.isIdentifier(node)) {
      let symbol = checker.getSymbolAtLocation(node);
      if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
      const declared = symbol?.valueDeclaration;
      if (declared && ts.isVariableDeclaration(declared) && declared.initializer && ts.getCombinedNodeFlags(declared) & ts.NodeFlags.Const) return fold(declared.initializer, depth + 1);
    }
    return UNKNOWN;
  };
  const built: string[] = [];
  const visit = (node: ts.Node) => {
    const part = ts.isParenthesizedExpression(node.parent) || ts.isTemplateSpan(node.parent) || (ts.isBinaryExpression(node.parent) && node.parent.operatorToken.kind === ts.SyntaxKind.PlusToken);
    if (!part && (ts.isTemplateExpression(node) || (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken))) built.push(fold(node, 0));
    ts.forEachChild(node, visit);
  };
  ts.forEachChild(file, visit);
  return built;
}

// An address as a pattern over a put-together text: quotes mark its ends, `${…}` may be anything.
const builtAddress = (address: string) => {
  const starts = /^['`]/.test(address);
  const ends = /['`]$/.test(address);
  const body = address.replace(/^['`]|['`]$/g, '').split(/\$\{[^}]*\}/).map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('[^]*');
  return new RegExp(`${starts ? '^' : ''}${body}${ends ? '$' : ''}`);
};

// Minting an id or a key: what is new on each call.
const MINTS = /^(newRequestId|randomUUID|now|random)$/;
// What a variable is given: its initial value and, for one declared with `let`, every value assigned
// to it later in its file (`run = { id: newRequestId() }`).
const valuesOf = (declared: ts.VariableDeclaration, checker: ts.TypeChecker): ts.Expression[] => {
  const values = declared.initializer ? [declared.initializer] : [];
  const symbol = ts.isIdentifier(declared.name) ? checker.getSymbolAtLocation(declared.name) : undefined;
  if (!symbol || ts.getCombinedNodeFlags(declared) & ts.NodeFlags.Const) return values;
  const visit = (at: ts.Node) => {
    if (ts.isBinaryExpression(at) && at.operatorToken.kind === ts.SyntaxKind.EqualsToken && ts.isIdentifier(at.left) && checker.getSymbolAtLocation(at.left) === symbol) values.push(at.right);
    ts.forEachChild(at, visit);
  };
  visit(declared.getSourceFile());
  return values;
};
// What a parameter of a local function is given: the argument in its place at each call in its file.
const argumentsOf = (declared: ts.ParameterDeclaration, checker: ts.TypeChecker): ts.Expression[] => {
  const fn = declared.parent;
  const index = fn.parameters.indexOf(declared);
  const named = hasBody(fn) ? nameOf(fn) : undefined;
  const symbol = named ? checker.getSymbolAtLocation(named.name) : undefined;
  if (!symbol) return [];
  const values: ts.Expression[] = [];
  const visit = (at: ts.Node) => {
    if (ts.isCallExpression(at) && ts.isIdentifier(at.expression) && checker.getSymbolAtLocation(at.expression) === symbol && at.arguments[index]) values.push(at.arguments[index]);
    ts.forEachChild(at, visit);
  };
  visit(declared.getSourceFile());
  return values;
};
// `inner` lies within `node` (a parameter of the kept function itself, the kept id, is not followed).
const isWithin = (inner: ts.Node, node: ts.Node) => inner.pos >= node.pos && inner.end <= node.end;
// The first place in `node`, or in what a variable or a parameter it uses is given, that `hit` names.
const foundIn = (node: ts.Node, checker: ts.TypeChecker, hit: (at: ts.Node) => boolean, depth = 0): ts.Node | null => {
  if (depth > 4) return null;
  let found: ts.Node | null = null;
  const visit = (at: ts.Node) => {
    if (found) return;
    if (hit(at)) found = at;
    if (ts.isIdentifier(at) && !notAUse(at)) {
      const symbol = ts.isShorthandPropertyAssignment(at.parent) ? checker.getShorthandAssignmentValueSymbol(at.parent) : checker.getSymbolAtLocation(at);
      const declared = symbol?.valueDeclaration;
      if (declared && ts.isVariableDeclaration(declared) && declared.getSourceFile() === node.getSourceFile()) {
        if (valuesOf(declared, checker).some((value) => foundIn(value, checker, hit, depth + 1))) found = at;
      }
      // Taken apart: the property it is taken as, and what a pair (a state pair, say) is taken from.
      if (declared && ts.isBindingElement(declared) && declared.getSourceFile() === node.getSourceFile()) {
        const whole = ts.walkUpBindingElementsAndPatterns(declared);
        const from = ts.isArrayBindingPattern(declared.parent) && ts.isVariableDeclaration(whole) ? whole.initializer : undefined;
        if (foundIn(declared, checker, hit, depth + 1) || (from && foundIn(from, checker, hit, depth + 1))) found = at;
      }
      if (declared && ts.isParameter(declared) && declared.getSourceFile() === node.getSourceFile() && !isWithin(declared.parent, node)) {
        if (argumentsOf(declared, checker).some((value) => foundIn(value, checker, hit, depth + 1))) found = at;
      }
    }
    ts.forEachChild(at, visit);
  };
  visit(node);
  return found;
};
// A call that mints what is new each time.
const mints = (at: ts.Node) => {
  if (!ts.isCallExpression(at)) return false;
  const callee = ts.isPropertyAccessExpression(at.expression) ? at.expression.name : at.expression;
  return ts.isIdentifier(callee) && MINTS.test(callee.text);
};
const mintIn = (node: ts.Node, checker: ts.TypeChecker) => foundIn(node, checker, mints);

// Kept requests that keep nothing: a kept function that mints its own id (the kept one is the one
// to send), or what is asked keyed by something new on each call.
export function keptOffences(texts: Record<string, string>): string[] {
  const { parsed, checker } = program(texts);
  const found: string[] = [];
  for (const [name, file] of parsed) {
    const say = (node: ts.Node, what: string) => {
      const { line } = file.getLineAndCharacterOfPosition(node.getStart());
      found.push(`${name}:${line + 1}: ${what}: ${file.text.split('\n')[line]!.trim()}`);
    };
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text in KEPT) {
        const sentAt = KEPT[node.expression.text]!;
        node.arguments.forEach((arg, index) => {
          if (index === sentAt) {
            const minted = ts.isFunctionLike(arg) ? mintIn(arg, checker) : null;
            if (minted) say(minted, 'an id minted inside a kept request');
          } else if (!ts.isFunctionLike(arg) && mintIn(arg, checker)) say(arg, 'what is asked is new on each call');
        });
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return found;
}

// Everything found over the given sources for each paid request: a sender not made in its file, its
// address written elsewhere (the request sent by hand), a use not inside a kept request.
export function paidOffences(texts: Record<string, string>): (paid: Paid) => string[] {
  const uses = paidCheck(texts);
  const textsOf = texts;
  const { parsed, checker } = program(texts);
  const built = new Map([...parsed].map(([path, file]) => [path, builtTexts(file, checker)]));
  return ({ sender, file, address }) => [
    ...(new RegExp(`(function|const)\\s+${sender}\\b`).test(texts[file] ?? '') ? [] : [`${file}: ${sender} is not made here`]),
    ...(address === undefined ? [] : (texts[file] ?? '').includes(address) ? [] : [`${file}: ${address} is not sent here`]),
    ...Object.entries(texts).filter(([path, text]) => address !== undefined && path !== file && sendsTo(address).test(text)).map(([path]) => `${path}: sends to ${address} by hand`),
    ...[...built].filter(([path, texts]) => address !== undefined && path !== file && !sendsTo(address).test(textsOf[path]!) && texts.some((text) => builtAddress(address).test(text))).map(([path]) => `${path}: puts ${address} together by hand`),
    ...uses({ sender, home: file }),
  ];
}

const files = sources(SRC).map((path) => ({ path: relative(SRC, path).split('\\').join('/'), text: readFileSync(path, 'utf8') }));
const moved = (path: string) => !MOVING_ELSEWHERE.includes(path) || /from '[./]*\/?api\/keptRequest'/.test(files.find((f) => f.path === path)?.text ?? '');

describe('paid requests go through the kept request', () => {
  const check = paidOffences(Object.fromEntries(files.filter((f) => moved(f.path)).map((f) => [f.path, f.text])));
  it.each(PAID)('$sender is sent from $file alone, and called only inside a kept request', (paid) => {
    expect(check(paid)).toEqual([]);
  });

  it.each(Object.entries(WRAPPERS))('%s sends through sendKept', (wrapper, file) => {
    const text = files.find((f) => f.path === file)!.text;
    const body = text.slice(text.indexOf(`function ${wrapper}`)).split('\n}')[0]!;
    expect(body).toMatch(/\bsendKept\(/);
  });

  const API = "export async function createJob(op: string, id: string) {\n  return productRequest('/v1/media/jobs', { method: 'POST', body: { op, id } });\n}\n";
  const view = (body: string) => `import { createJob } from './api';\nimport { forEachAsAccount, joinKept, sendKept } from './keptRequest';\n${body}\n`;
  it.each([
    ['a direct call', 1, 'const job = await createJob(op, id);'],
    ['a direct call in a handler', 1, 'export function View() {\n  const start = async () => show(await createJob(op, newRequestId()));\n  return start;\n}'],
    ['a call sent by the kept request', 0, 'await sendKept(scope, (id) => createJob(op, id));'],
    ['a kept request over several lines', 0, 'const job = await sendKept(\n  scope,\n  (id) =>\n    createJob(op, id),\n);'],
    ['a call inside a callback of the kept function', 0, 'await sendKept(scope, (id) => Promise.all(ops.map((op) => createJob(op, id))));'],
    ['a call after the kept request', 1, 'await sendKept(scope, (id) => prepare(id)).then((id) => createJob(op, id));'],
    ['a call beside a joined request', 1, 'await (joinKept(scope) ?? createJob(op, newRequestId()));'],
    ['a loop as the account, without a kept request', 1, 'await forEachAsAccount(account, ops, (op) => createJob(op, newRequestId()));'],
    ['a loop as the account, each step kept', 0, 'await forEachAsAccount(account, ops, (op) => sendKept({ ...scope, key: op }, (id) => createJob(op, id)));'],
    // The workbench's start: its steps, the last one the paid call, made a few lines before the
    // kept request that sends them.
    ['steps sent by the kept request', 0, 'export function Page() {\n  const start = async () => {\n    const steps = async (signal: AbortSignal) => {\n      await prepare();\n      checkAccount(asked);\n      if (signal.aborted) throw signal.reason;\n      createJob(op, "x");\n    };\n    await (joinKept(scope) ?? sendKept(scope, (_id, signal) => steps(signal)));\n  };\n  return start;\n}'],
    ['steps handed to the kept request by name', 0, 'function steps(id: string) {\n  return createJob(op, id);\n}\nawait sendKept(scope, steps);'],
    ['steps also called without the kept request', 1, 'const steps = (id: string) => createJob(op, id);\nawait sendKept(scope, steps);\nawait steps(newRequestId());'],
    ['steps handed on elsewhere', 1, 'const steps = (id: string) => createJob(op, id);\nawait sendKept(scope, steps);\nbutton.onclick = steps;'],
    ['steps handed on in a record', 1, 'const steps = (id: string) => createJob(op, id);\nawait sendKept(scope, steps);\nregister({ steps });'],
    ['exported steps', 1, 'export const steps = (id: string) => createJob(op, id);\nawait sendKept(scope, steps);'],
    ['the sender handed to the kept request', 1, 'await sendKept(scope, createJob);'],
    ['the sender handed on', 1, 'await prepare().then(createJob);'],
    ['the sender taken under another name', 1, 'const start = createJob;\nawait sendKept(scope, (id) => start(op, id));'],
    ['the sender destructured under another name', 1, 'const { createJob: start } = api;\nawait start(op, "x");'],
    ['the sender called through its module', 1, 'await api.createJob(op, newRequestId());'],
    ['an optional call of the sender', 1, 'await createJob?.(op, newRequestId());'],
    ['an optional call through its module', 1, 'await api?.createJob?.(op, newRequestId());'],
    ['an optional call sent by the kept request', 0, 'await sendKept(scope, (id) => createJob?.(op, id));'],
    ['a call in a later callback of the kept request', 1, 'export function View() {\n  const start = () => sendKept(scope, (id) => prepare(id)).then(() => createJob(op, "x"));\n  return <button onClick={start} />;\n}'],
    ['a comment naming the sender', 0, '// createJob(op) is sent through the kept request'],
    ['the sender handed to an element', 1, 'export const View = () => <Button onClick={createJob} />;'],
    ['an attribute of the same name', 0, 'export const View = () => <Tool createJob="on" />;'],
    ['a plain property of the same name', 0, 'const calls = { createJob: 1 };'],
    ['a type of the sender', 0, 'type Start = typeof createJob;'],
    ['its address fetched by hand', 1, "await productRequest('/v1/media/jobs', { method: 'POST' });"],
    ['its address fetched by hand in another quote', 1, 'await productRequest(`/v1/media/jobs`, { method: "POST" });'],
    ['its address written in pieces', 1, "await productRequest('/v1/media/' + 'jobs', { method: 'POST' });"],
    ['its address put together from a constant', 1, "const JOBS = 'jobs';\nawait productRequest(`/v1/media/${JOBS}`, { method: 'POST' });"],
    ['another address put together', 0, "const READ = 'operations';\nawait productRequest(`/v1/media/${READ}`);"],
  ])('finds %s %i time(s)', (_case, count, body) => {
    const found = paidOffences({ 'api.ts': API, 'view.tsx': view(body) })({ sender: 'createJob', file: 'api.ts', address: "'/v1/media/jobs'" });
    expect(found).toHaveLength(count);
  });

  it('finds no kept request that keeps nothing in the sources', () => {
    expect(keptOffences(Object.fromEntries(files.map((f) => [f.path, f.text])))).toEqual([]);
  });

  it.each([
    ['an id minted inside the kept request', 1, 'await sendKept(scope, () => createJob(op, newRequestId()));'],
    ['a UUID minted inside the kept request', 1, 'await sendKept(scope, (_id) => createJob(op, crypto.randomUUID()));'],
    ['a batch minting its own ids', 1, 'await sendEachPlanned(ops, planOf, (op) => createJob(op, newRequestId()));'],
    ['a scope keyed by a new UUID on each call', 1, 'await sendKept({ ...scope, key: crypto.randomUUID() }, (id) => createJob(op, id));'],
    ['a scope keyed by a key minted before', 1, 'const key = newRequestId();\nawait sendKept({ ...scope, key }, (id) => createJob(op, id));'],
    ['a scope keyed by the time', 1, 'await sameProductionRequest(kind, String(Date.now()), (id) => createJob(op, id));'],
    ['the kept id sent', 0, 'await sendKept(scope, (id) => createJob(op, id));'],
    ['a scope keyed by what is asked', 0, 'const key = JSON.stringify([project, op]);\nawait sendKept({ ...scope, key }, (id) => createJob(op, id));'],
    // A run record minted into a `let` after its declaration, then sent or keyed by.
    ['an id minted into a record assigned later and sent', 1, 'let run = readRun();\nif (!run) run = { id: newRequestId() };\nawait sendKept(scope, () => createJob(op, run.id));'],
    ['a scope keyed by an id minted into a record assigned later', 1, 'let run = readRun();\nif (!run) run = { id: newRequestId() };\nawait sendKept({ ...scope, key: run.id }, (id) => createJob(op, id));'],
    ['an id minted into a record handed to the function that sends it', 1, 'const start = (run: Run) => sendKept({ ...scope, key: JSON.stringify([op]) }, () => createJob(op, run.id));\nlet run = readRun();\nif (!run) run = { file, id: newRequestId() };\nawait start(run);'],
    ['a record of what is asked handed to the function that sends the kept id', 0, 'const start = (run: Run) => sendKept({ ...scope, key: run.file }, (id) => createJob(op, id));\nlet run = readRun();\nif (!run) run = { file, id: "" };\nawait start(run);'],
    ['a record assigned later with what is asked', 0, 'let run = readRun();\nif (!run) run = { file, id: "" };\nawait sendKept({ ...scope, key: run.file }, (id) => createJob(op, id));'],
  ])('a kept request that keeps nothing: finds %s %i time(s)', (_case, count, body) => {
    expect(keptOffences({ 'api.ts': API, 'view.tsx': view(body) })).toHaveLength(count);
  });

  // A sender the pages take from a context: its maker hands it on; every page's start is checked.
  const CENTER = 'export function Center() {\n  const startTask = useCallback((options: Options) => newTask(options), []);\n  return <Context.Provider value={{ startTask }} />;\n}\n';
  const workbench = (start: string) => `export function WorkbenchPage() {\n  const { user, startTask } = useCenter();\n  const start = async () => {\n${start}\n  };\n  return <button onClick={start} />;\n}\n`;
  it.each([
    ['the start sent by the kept request', 0, '    const steps = async (signal: AbortSignal) => {\n      sources.push(await prepared());\n      checkAccount(asked);\n      if (signal.aborted) throw signal.reason;\n      startTask({ sources });\n    };\n    await follow(joinKept<void>(scope) ?? sendKept(scope, (_id, signal) => steps(signal), { timeoutMs: limit }));'],
    ['the start called directly', 1, '    await prepare();\n    startTask({ sources });'],
    ['the start made after the kept request', 1, '    await sendKept(scope, () => prepare());\n    startTask({ sources });'],
  ])('in the workbench, finds %s %i time(s)', (_case, count, start) => {
    const found = paidOffences({ 'center.tsx': CENTER, 'creation.tsx': workbench(start) })({ sender: 'startTask', file: 'center.tsx' });
    expect(found).toHaveLength(count);
  });

  it.each([
    ['a start of another page pressed directly', 1, 'export function ResearchPage() {\n  const { startTask } = useCenter();\n  return <button onClick={() => startTask(research)} />;\n}\n'],
    ['a start of another page sent by the kept request', 0, 'export function ResearchPage() {\n  const { startTask } = useCenter();\n  const research = () => startTask(options);\n  return <button onClick={() => sendKept(scope, research)} />;\n}\n'],
  ])('in any page, finds %s %i time(s)', (_case, count, page) => {
    expect(paidOffences({ 'center.tsx': CENTER, 'operations.tsx': page })({ sender: 'startTask', file: 'center.tsx' })).toHaveLength(count);
  });

  // Taken under another name, a sender's calls are not found by its name: importing it so is refused.
  it.each([
    ['imported under another name', 1, { 'view.tsx': "import { createJob as make } from './api';\nawait sendKept(scope, (id) => make(op, id));\n" }],
    ['passed on under another name', 1, { 'barrel.ts': "export { createJob as make } from './api';\n", 'view.tsx': "import { make } from './barrel';\nawait make(op, newRequestId());\n" }],
    ['passed on under its own name', 2, { 'barrel.ts': "export { createJob } from './api';\n", 'view.tsx': "import { createJob } from './barrel';\nawait createJob(op, newRequestId());\n" }],
    ['imported under its own name and called inside the kept request', 0, { 'view.tsx': "import { createJob as createJob } from './api';\nawait sendKept(scope, (id) => createJob(op, id));\n" }],
  ])('finds a sender %s %i time(s)', (_case, count, views) => {
    expect(paidOffences({ 'api.ts': API, ...views })({ sender: 'createJob', file: 'api.ts', address: "'/v1/media/jobs'" })).toHaveLength(count);
  });

  it('finds nothing in the file that makes the sender, nor in an import of it', () => {
    const imported = "import {\n  cancelJob,\n  createJob,\n} from './api';\nexport { cancelJob };\n";
    expect(paidOffences({ 'api.ts': API, 'view.tsx': imported })({ sender: 'createJob', file: 'api.ts', address: "'/v1/media/jobs'" })).toEqual([]);
  });

  it.each(["'/v1/media/jobs'", '"/v1/media/jobs"', '`/v1/media/jobs`'])('takes %s for the address of a paid request', (written) => {
    expect(sendsTo("'/v1/media/jobs'").test(`productRequest(${written}, { method: 'POST' })`)).toBe(true);
    expect(sendsTo("'/v1/media/jobs'").test(`productRequest(${written.slice(0, -1)}/cancel${written.slice(-1)})`)).toBe(false);
  });
});

// What a kept request is known by must outlive an edit: a key that holds a revision or a time is
// new after every save (the id of the order on its way is then not found, and it is ordered again).
const CHANGING = /revision|updatedAt/i;
// Where each kept request takes what it is known by.
const KNOWN_BY: Record<string, number[]> = { sendKept: [0], sendEachPlanned: [1], sendKeptTogether: [1], sendUpload: [0, 1], sameProductionRequest: [0, 1], sameSubjectRequest: [0, 1] };
const changes = (at: ts.Node) =>
  (ts.isIdentifier(at) && CHANGING.test(at.text) && !ts.isPropertyAssignment(at.parent)) ||
  // Read by its name in brackets.
  (ts.isStringLiteralLike(at) && ts.isElementAccessExpression(at.parent) && at.parent.argumentExpression === at && CHANGING.test(at.text)) ||
  ((ts.isCallExpression(at) || ts.isNewExpression(at)) && /^(Date|performance)\b/.test(at.expression.getText()));
const changingIn = (node: ts.Node, checker: ts.TypeChecker) => foundIn(node, checker, changes);

export function changingKeys(texts: Record<string, string>): string[] {
  const { parsed, checker } = program(texts);
  const found: string[] = [];
  for (const [name, file] of parsed) {
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text in KEPT) {
        node.arguments.forEach((arg, index) => {
          // What it is known by (a scope, the plan taken for each item, a key) may not change; the
          // function it sends may send anything.
          if (!KNOWN_BY[node.expression.getText()]?.includes(index)) return;
          const at = changingIn(arg, checker);
          if (at) found.push(`${name}:${file.getLineAndCharacterOfPosition(at.getStart()).line + 1}: what is asked changes with an edit: ${at.getText()}`);
        });
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return found;
}

// The paid buttons: each reads the kept request for its disabled state, so that an order on its
// way (pressed, answered and not listed yet) keeps it waiting whatever the view itself knows.
const PAID_BUTTONS: Array<{ file: string; label: string }> = [
  { file: 'views/media/DramaProduction.tsx', label: 'Generate clips' },
  { file: 'views/media/DramaProduction.tsx', label: 'Regenerate' },
  { file: 'views/media/TalkingProduction.tsx', label: 'Generate segment' },
  { file: 'views/media/TalkingProduction.tsx', label: 'Generate unfinished / changed segments' },
  { file: 'views/media/TalkingProduction.tsx', label: 'Compose complete film' },
  { file: 'views/media/CommercialCanvas.tsx', label: 'Run edits ({count})' },
  { file: 'views/scheduled/AutomationsView.tsx', label: 'Run now' },
  { file: 'views/knowledge/KnowledgeView.tsx', label: 'Upload documents' },
  { file: 'views/bresko-contract/ContractView.tsx', label: 'New contract task' },
  { file: 'views/bresko-contract/ContractView.tsx', label: 'Create another task' },
  // Paid too, and pressed again after leaving and coming back while on its way (the slow service's
  // switch delays them): each must wait on the kept request, not on a flag of its own view.
  { file: 'views/media/MediaStudioView.tsx', label: 'Run' },
  { file: 'views/media/MediaStudioView.tsx', label: 'Create and start' },
  { file: 'views/media/DramaComposition.tsx', label: 'Compose film' },
  { file: 'views/marketing/creation.tsx', label: 'Start presenter production' },
  { file: 'views/marketing/creation.tsx', label: 'Start task' },
  { file: 'views/marketing/creation.tsx', label: 'Run media job' },
];
const READS = /^(keptOnItsWay|keptInFlight|anyKeptOnItsWay|keptAnswered)$/;

// The buttons of `file` labelled `label` whose disabled state does not read the kept request (itself,
// or through a local function or constant that does).
export function unreadButtons(texts: Record<string, string>, { file, label }: { file: string; label: string }): string[] {
  const { parsed, checker } = program(texts);
  const source = parsed.get(file);
  if (!source) return [`${file}: not found`];
  const reads = (node: ts.Node, depth = 0): boolean => {
    if (depth > 4) return false;
    let yes = false;
    const visit = (at: ts.Node) => {
      if (yes) return;
      if (ts.isIdentifier(at) && READS.test(at.text)) yes = true;
      else if (ts.isIdentifier(at) && !notAUse(at)) {
        const declared = checker.getSymbolAtLocation(at)?.valueDeclaration;
        if (declared && ts.isVariableDeclaration(declared) && declared.initializer && declared.getSourceFile() === source && reads(declared.initializer, depth + 1)) yes = true;
      }
      ts.forEachChild(at, visit);
    };
    visit(node);
    return yes;
  };
  const found: string[] = [];
  let buttons = 0;
  const visit = (node: ts.Node) => {
    if (ts.isJsxElement(node) && node.openingElement.tagName.getText() === 'button' && node.children.some((c) => c.getText().includes(`'${label}'`))) {
      buttons += 1;
      const disabled = node.openingElement.attributes.properties.find((p) => ts.isJsxAttribute(p) && p.name.getText() === 'disabled');
      if (!disabled || !reads(disabled)) found.push(`${file}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}: "${label}" is disabled without reading the kept request`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return buttons === 0 ? [`${file}: no button "${label}"`] : found;
}

describe('what is on its way is the kept request\'s to know', () => {
  const all = Object.fromEntries(files.map((f) => [f.path, f.text]));
  it('finds no kept request keyed by a revision or a time in the sources', () => {
    expect(changingKeys(all)).toEqual([]);
  });

  it.each(PAID_BUTTONS)('"$label" in $file reads the kept request for its disabled state', (button) => {
    expect(unreadButtons(all, button)).toEqual([]);
  });

  const API = "export async function createJob(op: string, id: string) {\n  return productRequest('/v1/media/jobs', { method: 'POST', body: { op, id } });\n}\n";
  it.each([
    ['a key holding the revision', 1, 'await sendKept({ ...scope, key: `${segment}@${doc.revision}` }, (id) => createJob(op, id));'],
    ['a key made from the revision before', 1, 'const key = JSON.stringify([segment, current.revision]);\nawait sendKept({ ...scope, key }, (id) => createJob(op, id));'],
    ['a batch keyed by the time', 1, 'await sendEachPlanned(items, (s) => planKept({ ...scope, key: String(Date.now()) }), (s, id) => createJob(s, id));'],
    ['a key of what is ordered', 0, 'await sendKept({ ...scope, key: JSON.stringify([production, segment]) }, (id) => createJob(op, id));'],
    ['the revision sent, not keyed by', 0, 'await sendKept(scope, (id) => createJob(`${op}@${doc.revision}`, id));'],
  ])('a kept request known by what changes: finds %s %i time(s)', (_case, count, body) => {
    expect(changingKeys({ 'api.ts': API, 'view.tsx': `import { createJob } from './api';\n${body}\n` })).toHaveLength(count);
  });

  // Other ways of writing the same revision or time into what is asked.
  it.each([
    ['the revision read by its name in brackets', "await sendKept({ ...scope, key: `${segment}@${doc['revision']}` }, (id) => createJob(op, id));"],
    ['the revision taken apart under another name', 'const { revision: at } = doc;\nawait sendKept({ ...scope, key: `${segment}@${at}` }, (id) => createJob(op, id));'],
    ['the revision held in a state pair', 'const [at] = useState(doc.revision);\nawait sendKept({ ...scope, key: `${segment}@${at}` }, (id) => createJob(op, id));'],
    ['the time from the performance clock', 'await sendKept({ ...scope, key: `${segment}@${performance.now()}` }, (id) => createJob(op, id));'],
  ])('a kept request known by what changes, written another way: finds %s', (_case, body) => {
    expect(changingKeys({ 'api.ts': API, 'view.tsx': `import { createJob } from './api';\n${body}\n` })).toHaveLength(1);
  });

  // Every paid button of the studio, not only those listed: the talking batch orders segments too.
  it.each([
    { file: 'views/media/TalkingProduction.tsx', label: 'Generate unfinished / changed segments' },
  ])('"$label" in $file, a paid button, reads the kept request for its disabled state', (button) => {
    expect(unreadButtons(all, button)).toEqual([]);
  });

  const view = (button: string) => `import { keptOnItsWay } from './keptRequest';\nexport function View() {\n  const waiting = keptOnItsWay(scope);\n  const onItsWay = (id: string) => keptOnItsWay({ ...scope, key: id });\n  return ${button};\n}\n`;
  it.each([
    ['a button disabled by its own flag', 1, "<button disabled={busy} onClick={go}>{t('Generate clips')}</button>"],
    ['a button never disabled', 1, "<button onClick={go}>{t('Generate clips')}</button>"],
    ['a button reading the kept request', 0, "<button disabled={busy || keptOnItsWay(scope)} onClick={go}>{t('Generate clips')}</button>"],
    ['a button reading it through a constant', 0, "<button disabled={busy || waiting} onClick={go}>{t('Generate clips')}</button>"],
    ['a button reading it through a local function', 0, "<button disabled={onItsWay(s.id)} onClick={go}>{t('Generate clips')}</button>"],
    ['no such button', 1, "<button disabled={waiting} onClick={go}>{t('Compose')}</button>"],
  ])('a paid button: finds %s %i time(s)', (_case, count, button) => {
    expect(unreadButtons({ 'view.tsx': view(button) }, { file: 'view.tsx', label: 'Generate clips' })).toHaveLength(count);
  });
});

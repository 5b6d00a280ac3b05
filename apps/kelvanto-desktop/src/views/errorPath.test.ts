// Views show a failure only through the page's one error path (`presentFailure` and its friends
// in api/errors.ts and i18n/errorText.ts): scrubbed, translated, under the error text rule and
// with the view's own sentence. This check follows every failure (a caught error, a rejection
// handler's argument) through the syntax tree of the page's sources: through variables, state,
// records that carry it and the file's own helpers. A failure may be compared, passed whole to a
// function, thrown or kept; its text may not be read out (`.message`, `["message"]`, a
// destructured `message`, `String(…)`, a template, `+`), nor may it be translated or rendered as
// it is.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..');
const CHECKED = ['views', 'frame', 'app', 'startup'];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== 'viewTestKit.tsx' ? [path] : [];
  });
}

// Members of a failure that say what kind it is, never what it says.
const KIND_MEMBERS = new Set(['name', 'code', 'status', 'relay', 'retryable', 'refused']);
// Members of a failure, or of a record that carries one, that hold the failure itself.
const CARRIER_MEMBERS = new Set(['reason', 'cause', 'error', 'failure']);
// Helpers that hand a failure's own text back.
const UNWRAPPERS = new Set(['normaliseError', 'carriedText']);
// Calls that turn what they are given into text for the screen, or read its members.
const TEXT_SINKS = new Set(['String', 't', 'translate', 'serviceText', 'scrubServiceMessage', 'scrubSecrets', 'stringify', 'Error']);
const MEMBER_READERS = new Set(['Reflect.get', 'Object.values', 'Object.entries', 'Object.getOwnPropertyDescriptor', 'Object.getOwnPropertyDescriptors']);
// Methods of a list that hand back some of its own elements, and those that hand each element
// to a callback.
const PICKERS = new Set(['find', 'filter', 'at', 'slice', 'findLast']);
const ELEMENT_VISITORS = new Set(['map', 'forEach', 'filter', 'find', 'findLast', 'some', 'every', 'flatMap']);
// A parameter typed `unknown` under one of these names is a failure handed to a helper.
const FAILURE_NAMES = /^(err|error|failure|reason|rejection|exception)$/;

interface Offence {
  file: string;
  line: number;
  text: string;
}

export function failureTextReads(files: Record<string, string>): Offence[] {
  const host = ts.createCompilerHost({});
  const options: ts.CompilerOptions = { noLib: true, types: [], jsx: ts.JsxEmit.Preserve, allowJs: false, moduleResolution: ts.ModuleResolutionKind.Bundler, module: ts.ModuleKind.ESNext };
  const parsed = new Map(Object.entries(files).map(([name, text]) => [name, ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, name.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS)]));
  host.getSourceFile = (name) => parsed.get(name);
  host.fileExists = (name) => parsed.has(name);
  host.readFile = (name) => files[name];
  const program = ts.createProgram([...parsed.keys()], options, host);
  const checker = program.getTypeChecker();
  const symbolOf = (node: ts.Node) => checker.getSymbolAtLocation(node);

  // Failures, and records or lists that carry one.
  const tainted = new Set<ts.Symbol>();
  const carriers = new Set<ts.Symbol>();
  const offences = new Map<string, Offence>();
  let changed = true;

  // The names of what is tainted: an identifier of another name is not looked up at all.
  const names = new Set<string>();
  const taint = (name: ts.Node | undefined, into = tainted) => {
    if (!name || !ts.isIdentifier(name)) return;
    names.add(name.text);
    const symbol = symbolOf(name);
    if (symbol && !into.has(symbol)) {
      into.add(symbol);
      changed = true;
    }
  };
  const report = (node: ts.Node, why: string) => {
    const file = node.getSourceFile();
    const line = file.getLineAndCharacterOfPosition(node.getStart()).line + 1;
    offences.set(`${file.fileName}:${line}:${why}`, { file: file.fileName, line, text: `${why}: ${node.getText().slice(0, 120)}` });
  };
  const memberName = (node: ts.PropertyAccessExpression | ts.ElementAccessExpression): string | null => {
    if (ts.isPropertyAccessExpression(node)) return node.name.text;
    return ts.isStringLiteralLike(node.argumentExpression) ? node.argumentExpression.text : null;
  };
  const callee = (call: ts.CallExpression | ts.NewExpression): string => {
    const target = call.expression;
    if (ts.isIdentifier(target)) return target.text;
    if (ts.isPropertyAccessExpression(target)) return target.name.text;
    return '';
  };

  // What an expression's value is: a failure, a record or list that carries one, or neither.
  type Kind = 'failure' | 'carrier' | null;
  const kindOf = (node: ts.Expression): Kind => {
    if (ts.isIdentifier(node)) {
      if (!names.has(node.text)) return null;
      const symbol = symbolOf(node);
      return symbol === undefined ? null : tainted.has(symbol) ? 'failure' : carriers.has(symbol) ? 'carrier' : null;
    }
    if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isNonNullExpression(node) || ts.isTypeAssertionExpression(node)
      || ts.isSatisfiesExpression(node) || ts.isAwaitExpression(node)) return kindOf(node.expression);
    if (ts.isConditionalExpression(node)) return kindOf(node.whenTrue) ?? kindOf(node.whenFalse);
    if (ts.isBinaryExpression(node)) {
      const op = node.operatorToken.kind;
      if (op === ts.SyntaxKind.QuestionQuestionToken || op === ts.SyntaxKind.BarBarToken) return kindOf(node.left) ?? kindOf(node.right);
      if (op === ts.SyntaxKind.AmpersandAmpersandToken || op === ts.SyntaxKind.CommaToken) return kindOf(node.right);
      return null;
    }
    if (ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node)) {
      const name = memberName(node);
      return name !== null && CARRIER_MEMBERS.has(name) && kindOf(node.expression) !== null ? 'failure' : null;
    }
    if (ts.isCallExpression(node)) {
      const name = callee(node);
      if (UNWRAPPERS.has(name) && node.arguments.some((a) => kindOf(a) !== null)) return 'failure';
      // A rejection handler that hands the failure back makes the promise's value the failure:
      // `const r = await work().catch((e) => e)`.
      const handler = rejectionHandler(node);
      if (handler && (ts.isArrowFunction(handler) || ts.isFunctionExpression(handler))) {
        const returned = handedBack(handler);
        if (returned.some((e) => kindOf(e) !== null)) return returned.some((e) => kindOf(e) === 'failure') ? 'failure' : 'carrier';
      }
      // Settled results carry their rejections' reasons.
      if (node.expression.getText() === 'Promise.allSettled') return 'carrier';
      if (ts.isPropertyAccessExpression(node.expression) && PICKERS.has(name) && kindOf(node.expression.expression) === 'carrier') return 'carrier';
      return name === 'assign' && node.arguments.some((a) => kindOf(a) !== null) ? 'carrier' : null;
    }
    if (ts.isObjectLiteralExpression(node)) {
      return node.properties.some((p) => (ts.isPropertyAssignment(p) && kindOf(p.initializer) !== null) || (ts.isShorthandPropertyAssignment(p) && kindOf(p.name) !== null)
        || (ts.isSpreadAssignment(p) && kindOf(p.expression) !== null)) ? 'carrier' : null;
    }
    if (ts.isArrayLiteralExpression(node)) return node.elements.some((e) => kindOf(ts.isSpreadElement(e) ? e.expression : e) !== null) ? 'carrier' : null;
    return null;
  };
  // The rejection handler of `.catch(h)` or `.then(ok, h)`.
  function rejectionHandler(call: ts.CallExpression): ts.Expression | undefined {
    if (!ts.isPropertyAccessExpression(call.expression)) return undefined;
    const method = call.expression.name.text;
    return method === 'catch' ? call.arguments[0] : method === 'then' ? call.arguments[1] : undefined;
  }
  // What a function returns: its expression body, or the operands of its return statements.
  function handedBack(fn: ts.ArrowFunction | ts.FunctionExpression | ts.FunctionDeclaration): ts.Expression[] {
    if (fn.body === undefined) return [];
    if (!ts.isBlock(fn.body)) return [fn.body];
    const found: ts.Expression[] = [];
    const look = (n: ts.Node): void => {
      if (ts.isReturnStatement(n) && n.expression) found.push(n.expression);
      if (!ts.isFunctionLike(n)) ts.forEachChild(n, look);
    };
    ts.forEachChild(fn.body, look);
    return found;
  }
  const isTainted = (node: ts.Expression) => kindOf(node) === 'failure';
  const carries = (node: ts.Expression) => kindOf(node) !== null;

  // A member the page's own error class declares itself (a sentence it raised, the body it kept)
  // says what the page made of the failure, not what the failure said.
  const ownClassMember = (node: ts.PropertyAccessExpression | ts.ElementAccessExpression, name: string): boolean => {
    if (name === 'message') return false;
    const property = checker.getTypeAtLocation(node.expression).getProperty(name);
    const declaration = property?.valueDeclaration ?? property?.declarations?.[0];
    return declaration !== undefined && parsed.has(declaration.getSourceFile().fileName)
      && (ts.isClassDeclaration(declaration.parent) || ts.isParameter(declaration));
  };

  // A destructuring of a failure: what it binds is read out of it.
  const destructure = (pattern: ts.BindingName) => {
    if (ts.isIdentifier(pattern)) return taint(pattern);
    // (a destructured record that carries a failure binds what it carries by name)
    if (ts.isArrayBindingPattern(pattern)) {
      for (const element of pattern.elements) if (ts.isBindingElement(element)) destructure(element.name);
      return;
    }
    for (const element of pattern.elements) {
      const key = element.propertyName ? (ts.isIdentifier(element.propertyName) || ts.isStringLiteral(element.propertyName) ? element.propertyName.text : null)
        : ts.isIdentifier(element.name) ? element.name.text : null;
      if (element.dotDotDotToken || key === null || !(KIND_MEMBERS.has(key) || CARRIER_MEMBERS.has(key))) report(element, 'reads a failure by destructuring');
      else if (CARRIER_MEMBERS.has(key)) destructure(element.name);
    }
  };

  // An element of a list that carries failures: it carries them, and what it binds by a carrier
  // member's name (`{ reason }`) is the failure.
  const element = (name: ts.BindingName) => {
    if (ts.isIdentifier(name)) return taint(name, carriers);
    if (ts.isArrayBindingPattern(name)) return;
    for (const part of name.elements) {
      const key = part.propertyName && (ts.isIdentifier(part.propertyName) || ts.isStringLiteral(part.propertyName)) ? part.propertyName.text
        : ts.isIdentifier(part.name) ? part.name.text : null;
      if (key !== null && CARRIER_MEMBERS.has(key)) destructure(part.name);
    }
  };

  // The function a name refers to, when it is one of the files' own.
  const functionNamed = (name: ts.Identifier): ts.SignatureDeclaration | undefined => {
    let symbol = symbolOf(name);
    if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
    const declaration = symbol?.valueDeclaration;
    if (!declaration) return undefined;
    if (ts.isFunctionDeclaration(declaration)) return declaration;
    if (ts.isVariableDeclaration(declaration) && declaration.initializer && (ts.isArrowFunction(declaration.initializer) || ts.isFunctionExpression(declaration.initializer))) {
      return declaration.initializer;
    }
    return undefined;
  };

  // The function a call reaches when it is one of the files' own.
  const declaredFunction = (call: ts.CallExpression): ts.SignatureDeclaration | undefined => {
    let symbol = symbolOf(call.expression);
    if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
    const declaration = symbol?.valueDeclaration;
    if (!declaration) return undefined;
    if (ts.isFunctionDeclaration(declaration)) return declaration;
    if (ts.isVariableDeclaration(declaration) && declaration.initializer && (ts.isArrowFunction(declaration.initializer) || ts.isFunctionExpression(declaration.initializer))) {
      return declaration.initializer;
    }
    return undefined;
  };

  // The state a setter writes: `const [value, setValue] = useState(…)`.
  const stateOf = (call: ts.CallExpression): ts.Identifier | undefined => {
    const declaration = symbolOf(call.expression)?.valueDeclaration;
    if (!declaration || !ts.isBindingElement(declaration) || !ts.isArrayBindingPattern(declaration.parent)) return undefined;
    const [first, second] = declaration.parent.elements;
    if (second !== declaration || !first || !ts.isBindingElement(first) || !ts.isIdentifier(first.name)) return undefined;
    return first.name;
  };

  const handlerParameter = (node: ts.Node): ts.ParameterDeclaration | undefined => {
    if (!(ts.isArrowFunction(node) || ts.isFunctionExpression(node))) return undefined;
    const call = node.parent;
    if (!ts.isCallExpression(call) || !ts.isPropertyAccessExpression(call.expression)) return undefined;
    const method = call.expression.name.text;
    const index = call.arguments.indexOf(node as ts.Expression);
    return (method === 'catch' && index === 0) || (method === 'then' && index === 1) ? node.parameters[0] : undefined;
  };

  const visit = (node: ts.Node): void => {
    // Where failures come from.
    if (ts.isCatchClause(node) && node.variableDeclaration) destructure(node.variableDeclaration.name);
    const handler = handlerParameter(node);
    if (handler) destructure(handler.name);
    if (ts.isCallExpression(node)) {
      // A handler passed by name (`.catch(show)`) is handed the failure as its first parameter.
      const named = rejectionHandler(node);
      if (named && ts.isIdentifier(named)) {
        const target = functionNamed(named);
        if (target?.parameters[0]) destructure(target.parameters[0].name);
      }
      // What a promise of such a list resolves to carries them too.
      if (ts.isPropertyAccessExpression(node.expression) && node.expression.name.text === 'then' && kindOf(node.expression.expression) === 'carrier') {
        const fulfilled = node.arguments[0];
        if (fulfilled && (ts.isArrowFunction(fulfilled) || ts.isFunctionExpression(fulfilled)) && fulfilled.parameters[0] && ts.isIdentifier(fulfilled.parameters[0].name)) {
          taint(fulfilled.parameters[0].name, carriers);
        }
      }
      // Each element of a list that carries failures (settled results) carries them too.
      if (ts.isPropertyAccessExpression(node.expression) && ELEMENT_VISITORS.has(node.expression.name.text) && kindOf(node.expression.expression) === 'carrier') {
        const visitor = node.arguments[0];
        if (visitor && (ts.isArrowFunction(visitor) || ts.isFunctionExpression(visitor)) && visitor.parameters[0]) element(visitor.parameters[0].name);
      }
    }
    if (ts.isForOfStatement(node) && kindOf(node.expression) === 'carrier' && ts.isVariableDeclarationList(node.initializer)) {
      for (const declaration of node.initializer.declarations) element(declaration.name);
    }
    if (ts.isParameter(node) && ts.isIdentifier(node.name) && FAILURE_NAMES.test(node.name.text) && node.type?.kind === ts.SyntaxKind.UnknownKeyword) taint(node.name);

    // Where they go.
    if (ts.isVariableDeclaration(node) && node.initializer) {
      const kind = kindOf(node.initializer);
      if (kind === 'failure') destructure(node.name);
      else if (kind === 'carrier') taint(node.name, carriers);
      else if (ts.isCallExpression(node.initializer) && callee(node.initializer) === 'useState' && ts.isArrayBindingPattern(node.name)) {
        const first = node.name.elements[0];
        const initial = node.initializer.arguments[0];
        if (first && ts.isBindingElement(first) && initial) {
          if (isTainted(initial)) destructure(first.name);
          else if (carries(initial)) taint(first.name, carriers);
        }
      }
    }
    if (ts.isBinaryExpression(node)) {
      const op = node.operatorToken.kind;
      if (op === ts.SyntaxKind.EqualsToken && ts.isIdentifier(node.left)) {
        const kind = kindOf(node.right);
        if (kind !== null) taint(node.left, kind === 'failure' ? tainted : carriers);
      } else if ((op === ts.SyntaxKind.PlusToken || op === ts.SyntaxKind.PlusEqualsToken) && (carries(node.left) || carries(node.right))) {
        report(node, 'joins a failure into text');
      }
    }
    // (a list made on the spot with a failure in it is read as the failure: `[e].join()`)
    const listed = (e: ts.Expression): boolean => ts.isArrayLiteralExpression(e) ? carries(e) : ts.isParenthesizedExpression(e) ? listed(e.expression) : false;
    if ((ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node)) && (isTainted(node.expression) || listed(node.expression))) {
      const name = memberName(node);
      if (name === null || !(KIND_MEMBERS.has(name) || CARRIER_MEMBERS.has(name) || ownClassMember(node, name))) {
        report(node, `reads ${name === null ? 'a computed member' : `"${name}"`} of a failure`);
      }
    }
    if (ts.isTemplateSpan(node) && carries(node.expression)) report(node, 'writes a failure into a template');
    if (ts.isJsxExpression(node) && node.expression && carries(node.expression)) report(node, 'renders a failure');
    if (ts.isCallExpression(node) || ts.isNewExpression(node)) {
      const name = callee(node);
      const args = node.arguments ?? ts.factory.createNodeArray();
      if ((TEXT_SINKS.has(name) || MEMBER_READERS.has(node.expression.getText())) && args.some(carries)) report(node, 'turns a failure into text');
      // Only a call by name that is handed a failure is followed (resolving every call would make
      // the checker infer every expression's type).
      const kinds = args.map((arg) => (ts.isArrowFunction(arg) && !ts.isBlock(arg.body) ? kindOf(arg.body) : kindOf(arg)));
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && kinds.some((k) => k !== null)) {
        const state = stateOf(node);
        if (state && kinds[0]) taint(state, kinds[0] === 'failure' ? tainted : carriers);
        const target = declaredFunction(node);
        if (target) args.forEach((arg, i) => {
          const parameter = target.parameters[i];
          const kind = kindOf(arg);
          if (parameter && kind === 'failure') destructure(parameter.name);
          else if (parameter && kind === 'carrier') taint(parameter.name, carriers);
        });
      }
    }
    ts.forEachChild(node, visit);
  };

  // Taint spreads until nothing new is learnt; the offences of the last round stand.
  for (let round = 0; changed && round < 10; round++) {
    changed = false;
    offences.clear();
    for (const file of parsed.values()) visit(file);
  }
  return [...offences.values()];
}

const reads = (source: string) => failureTextReads({ '/x/view.tsx': source }).map((o) => o.text);

describe('the one error path', () => {
  it('no view, frame or shell code turns a failure into text other than through presentFailure and its friends', () => {
    const files = Object.fromEntries(CHECKED.flatMap((dir) => sources(join(SRC, dir))).map((path) => [path, readFileSync(path, 'utf8')]));
    const offences = failureTextReads(files).map((o) => `${relative(SRC, o.file)}:${o.line}: ${o.text}`);
    expect(offences).toEqual([]);
  });

  // Each way the raw text has reached the screen before, or could.
  it.each([
    'function f(setError) { try { run(); } catch (e) { setError(e instanceof Error ? e.message : String(e)); } }',
    'work().catch((reason: unknown) => setMessage(t(reason.message)));',
    'try { save(); } catch (failure) { notify(`${failure}`); }',
    'function message(error: unknown, fallback: string) { return error instanceof Error && error.message ? error.message : fallback; }',
    'work().then(load, (x) => setError(String(x)));',
    'try { save(); } catch (err) { setError((err as Error).message); }',
    'work().catch(({ message }) => setError(message));',
    'try { save(); } catch (e) { setError(e["message"]); }',
    'try { save(); } catch (e) { setError(normaliseError(e).message); }',
    'try { save(); } catch (e) { const { message: said } = e as Error; setError(said); }',
    'try { save(); } catch (e) { const kept = e; setError(kept.message); }',
    'try { save(); } catch (e) { setError("Failed: " + e); }',
    'try { save(); } catch (e) { setError(t(e)); }',
    'const [said, setSaid] = useState(""); work().catch((e) => setSaid(carriedText(e))); const view = <p>{said}</p>;',
    'try { save(); } catch (e) { setError(JSON.stringify(e)); }',
    'try { save(); } catch (e) { setError(e?.toString()); }',
    'try { save(); } catch (e) { setError(Reflect.get(e, "message")); }',
    'try { save(); } catch (e) { setError([e].join("")); }',
    'try { save(); } catch (e) { setError(String([e])); }',
    'function shown(x) { return x.message; } work().catch((e) => setError(shown(e)));',
    'const [failure, setFailure] = useState(null); work().catch((e) => setFailure(e)); const view = <p>{failure}</p>;',
    'const [failure, setFailure] = useState(null); work().catch((e) => setFailure({ reason: e })); const view = <p>{failure.reason.message}</p>;',
    'const [failure, setFailure] = useState(null); work().catch((e) => setFailure(e)); const view = <p title={String(failure)} />;',
    // a failure handed back by its handler, then read
    'async function f() { const r = await work().catch((e) => e); setError(r.message); }',
    'async function f() { const r = await work().then((v) => v, (e) => { return e; }); setError(r.message); }',
    // a handler passed by name
    'function show(x) { setError(x.message); } work().catch(show);',
    'const show = (x) => setError(String(x)); work().then(load, show);',
    // settled results
    'async function f() { const results = await Promise.allSettled([a(), b()]); for (const r of results) if (r.status === "rejected") setError(r.reason.message); }',
    'async function f() { const results = await Promise.allSettled([a()]); const bad = results.find((r) => r.status === "rejected"); setError(bad.reason.message); }',
    'Promise.allSettled([a()]).then((results) => results.forEach(({ reason }) => setError(reason.message)));',
  ])('catches %s', (source) => {
    expect(reads(source)).not.toEqual([]);
  });

  it.each([
    'work().catch((e: unknown) => setError(presentFailure(SENTENCE, e, t)));',
    'try { save(); } catch (error) { if (failedWith(error, OWN)) return; throw error; }',
    'try { save(); } catch (error) { if (error instanceof ProductRequestError && error.status === 404) return null; }',
    'try { save(); } catch (e) { if (e.name === "AbortError") return; setError(shownFailure(SENTENCE, e)); }',
    'const [failure, setFailure] = useState(null); work().catch((e) => setFailure({ reason: e })); const view = <p>{presentFailure(S, failure.reason)}</p>;',
    'const said = answer.message;',
    'const onChange = (e) => setQuery(e.target.value);',
    'async function f() { const r = await work().catch((e) => e); setError(presentFailure(S, r, t)); }',
    'function show(x) { setError(presentFailure(S, x, t)); } work().catch(show);',
    'async function f() { const results = await Promise.allSettled([a()]); const rows = results.flatMap((r) => (r.status === "fulfilled" ? [r.value.name] : [])); setRows(rows); }',
  ])('lets through %s', (source) => {
    expect(reads(source)).toEqual([]);
  });
});

// Every read and change of the views and of the client goes through the service helpers, and
// what they answer goes through `unlessRefused` (or `okRequest`), so that an answer saying it
// failed ({ok: false, error}) is never taken for data or for done. A read that checks the answer's
// `ok` itself, or hands it to a function of these files that does, counts as checked too. A place
// that means its answer otherwise (an event stream, bytes, a status answer whose `ok` is the
// connector's state) says so in a comment before its statement: `// refusal: <why>`.
const REFUSAL_CHECKED = ['views', 'api'];
const REFUSAL_MARK = /\/\/\s*refusal:\s*\S/;

export function refusalBypasses(files: Record<string, string>): Offence[] {
  const parsed = Object.entries(files).map(([name, text]) => ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, name.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS));
  const callName = (call: ts.CallExpression) => (ts.isIdentifier(call.expression) ? call.expression.text : ts.isPropertyAccessExpression(call.expression) ? call.expression.name.text : '');
  // `x.ok === false`, `x.ok !== true` and the like: code that reads whether an answer refused.
  const readsOk = (node: ts.Node): boolean => {
    let found = false;
    const look = (n: ts.Node): void => {
      if (found) return;
      if (ts.isBinaryExpression(n) && [ts.SyntaxKind.EqualsEqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsEqualsToken].includes(n.operatorToken.kind)
        && [n.left, n.right].some((side) => ts.isPropertyAccessExpression(side) && side.name.text === 'ok')
        && [n.left, n.right].some((side) => side.kind === ts.SyntaxKind.TrueKeyword || side.kind === ts.SyntaxKind.FalseKeyword)) found = true;
      ts.forEachChild(n, look);
    };
    look(node);
    return found;
  };
  const functionsOf = (file: ts.SourceFile) => {
    const found: Array<[string, ts.Node]> = [];
    const look = (n: ts.Node): void => {
      if (ts.isFunctionDeclaration(n) && n.name) found.push([n.name.text, n]);
      if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.initializer && (ts.isArrowFunction(n.initializer) || ts.isFunctionExpression(n.initializer))) found.push([n.name.text, n.initializer]);
      ts.forEachChild(n, look);
    };
    look(file);
    return found;
  };
  const checkers = new Set(parsed.flatMap(functionsOf).filter(([, fn]) => readsOk(fn)).map(([name]) => name));
  const enclosing = (node: ts.Node): ts.Node => {
    for (let n = node.parent; n; n = n.parent) if (ts.isFunctionLike(n)) return n;
    return node.getSourceFile();
  };
  const handsToChecker = (fn: ts.Node): boolean => {
    let found = false;
    const look = (n: ts.Node): void => {
      if (found) return;
      if (ts.isCallExpression(n) && ts.isIdentifier(n.expression) && checkers.has(n.expression.text)) found = true;
      ts.forEachChild(n, look);
    };
    look(fn);
    return found;
  };
  // The answer of `call`, through awaits, parentheses, casts and `.catch(…)`, is handed to
  // `unlessRefused`, or the promise goes `.then(unlessRefused)`.
  const refusalRead = (call: ts.CallExpression): boolean => {
    let node: ts.Node = call;
    for (;;) {
      const up: ts.Node = node.parent;
      if (ts.isAwaitExpression(up) || ts.isParenthesizedExpression(up) || ts.isAsExpression(up) || ts.isNonNullExpression(up)) node = up;
      else if (ts.isPropertyAccessExpression(up) && up.expression === node && ts.isCallExpression(up.parent)) {
        if (up.name.text === 'then' && up.parent.arguments[0] && ts.isIdentifier(up.parent.arguments[0]) && up.parent.arguments[0].text === 'unlessRefused') return true;
        if (up.name.text !== 'catch') return false;
        node = up.parent;
      } else return ts.isCallExpression(up) && callName(up) === 'unlessRefused' && up.arguments.includes(node as ts.Expression);
    }
  };
  // The comments before the statement (or declaration) that holds `node`.
  const marked = (node: ts.Node): boolean => {
    const text = node.getSourceFile().getFullText();
    for (let n: ts.Node | undefined = node; n && !ts.isSourceFile(n); n = n.parent) {
      if (ts.isStatement(n) || ts.isClassElement(n)) {
        return (ts.getLeadingCommentRanges(text, n.getFullStart()) ?? []).some((c) => REFUSAL_MARK.test(text.slice(c.pos, c.end)));
      }
    }
    return false;
  };
  const offences: Offence[] = [];
  for (const file of parsed) {
    const visit = (node: ts.Node): void => {
      // `response.json()` takes the answer's body for the result whatever it says.
      if (ts.isCallExpression(node) && ts.isPropertyAccessExpression(node.expression) && node.expression.name.text === 'json' && node.arguments.length === 0
        && !refusalRead(node) && !marked(node)) {
        offences.push({ file: file.fileName, line: file.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: `reads an answer without unlessRefused: ${node.getText().slice(0, 120)}` });
      }
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && !marked(node)) {
        const name = node.expression.text;
        const fn = enclosing(node);
        const checked = () => readsOk(fn) || handsToChecker(fn);
        let why: string | null = null;
        if (name === 'fetch') why = 'fetches around the service helpers';
        else if (name === 'productRequest' && !refusalRead(node) && !checked()) why = 'reads an answer without unlessRefused';
        // (a helper that reads the answer and hands it on through `unlessRefused` reads it too)
        else if (name === 'readJson' && !refusalRead(node) && !checked() && !functionsCall(fn, 'unlessRefused')) why = 'reads an answer without unlessRefused';
        else if (name === 'request' && !checked() && !functionsCall(fn, 'readJson') && !functionsCall(fn, 'unlessRefused')) why = 'sends a request whose answer is not read for a refusal';
        if (why) offences.push({ file: file.fileName, line: file.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: `${why}: ${node.getText().slice(0, 120)}` });
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return offences;
}

function functionsCall(fn: ts.Node, name: string): boolean {
  let found = false;
  const look = (n: ts.Node): void => {
    if (found) return;
    if (ts.isCallExpression(n) && ts.isIdentifier(n.expression) && n.expression.text === name) found = true;
    ts.forEachChild(n, look);
  };
  look(fn);
  return found;
}

const bypasses = (source: string) => refusalBypasses({ '/x/api.ts': source }).map((o) => o.text);

describe('the one way to read a refusal', () => {
  it('every read and change of the views and the client reads a refusal as a failure', () => {
    const files = Object.fromEntries(REFUSAL_CHECKED.flatMap((dir) => sources(join(SRC, dir))).map((path) => [path, readFileSync(path, 'utf8')]));
    expect(refusalBypasses(files).map((o) => `${relative(SRC, o.file)}:${o.line}: ${o.text}`)).toEqual([]);
  });

  it.each([
    'export async function list() { const body = await productRequest("/v1/mcp"); return body.servers; }',
    'export async function remove(name) { await productRequest(`/v1/mcp/${name}`, { method: "DELETE" }); }',
    'export async function list() { const response = await request("/v1/plugins"); if (!response.ok) throw await requestError(response); return (await readJson(response)).plugins; }',
    'export async function revoke(id) { const response = await request(`/v1/paired/${id}`, { method: "DELETE" }); if (!response.ok) throw new Error(""); }',
    'export async function list() { return (await fetch("/v1/plugins")).json(); }',
    'export function load() { productRequest("/v1/audit").then((body) => setEvents(body.events)); }',
    'export async function save(p) { const response = await request("/v1/p", { method: "PUT", body: p }); if (!response.ok) throw await requestError(response); return parse(await response.json()); }',
    'export async function list() { const response = await request("/v1/p"); const body = await readJson(response); if (!response.ok) throw new Error(""); return body; }',
    '// a refusal is read by the view\nexport async function list() { return productRequest("/v1/p"); }',
    'export async function list() {\n  // refusal:\n  return productRequest("/v1/p");\n}',
  ])('catches %s', (source) => {
    expect(bypasses(source)).not.toEqual([]);
  });

  it.each([
    'export async function list() { const body = unlessRefused(await productRequest("/v1/mcp")); return body.servers; }',
    'export async function list() { const response = await request("/v1/plugins"); if (!response.ok) throw await requestError(response); return unlessRefused(await readJson(response).catch(() => ({}))); }',
    'export function load() { productRequest("/v1/audit").then(unlessRefused).then((body) => setEvents(body.events)); }',
    'export async function save(p) { const body = await productRequest("/v1/p", { body: p }); if (isRecord(body) && body.ok === false) throw new Error(""); }',
    'function outcome(status, body) { return body.ok === true; } export async function change(p) { const response = await request("/v1/password", { body: p }); return outcome(response.status, await readJson(response)); }',
    'export async function save(p) { const response = await request("/v1/p", { method: "PUT", body: p }); if (!response.ok) throw await requestError(response); return parse(unlessRefused(await response.json())); }',
    'export async function read(path) { const response = await request(path); if (!response.ok) throw await requestError(response); const body = await readJson(response); return unlessRefused(body); }',
    'export async function follow(signal) {\n  // refusal: an event stream; its status is checked and its body is events\n  const response = await request("/v1/events", { signal });\n  if (!response.ok) throw await requestError(response);\n}',
  ])('lets through %s', (source) => {
    expect(bypasses(source)).toEqual([]);
  });
});

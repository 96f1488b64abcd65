// Finds the page's failures dropped without a word: a rejection handler that does nothing with the
// failure (`.catch(() => {})`, `.catch(() => null)`, `.then(ok, () => {})`, `.catch((e) => void e)`) and a
// `catch` block that is empty or only voids what it caught. Each one either shows the failure to the
// user or carries a comment saying why dropping it is safe; the comment sits on the handler's line,
// inside the statement above it, or on the line before that statement (inside the block for a `catch`).
//
//   node lint/silentFailures.mjs [FILE_OR_FOLDER...]   (default: src, tests left out)
import fs from 'node:fs';
import path from 'node:path';
import { parse } from 'svelte/compiler';
import ts from 'typescript';

const NONE = new Set();

/** The names a handler or catch clause takes its failure under; null when one is a pattern (it reads the failure). */
function takenNames(params, nameOf) {
  const names = new Set();
  for (const param of params) {
    const name = nameOf(param);
    if (name === null) return null;
    names.add(name);
  }
  return names;
}

/**
 * A handler body that yields a fixed value or nothing: the failure leaves no trace. `taken` holds the names
 * the failure came in under: yielding or reading one hands the failure on, but voiding it drops it.
 */
function fixedEstree(node, taken = NONE) {
  switch (node.type) {
    case 'BlockStatement':
      return node.body.every((statement) => statement.type === 'ExpressionStatement' && fixedEstree(statement.expression, taken));
    case 'Literal':
      return true;
    case 'Identifier':
      return !taken.has(node.name);
    case 'MemberExpression': {
      let root = node;
      while (root.type === 'MemberExpression') root = root.object;
      return !(root.type === 'Identifier' && taken.has(root.name));
    }
    case 'TemplateLiteral':
      return node.expressions.length === 0;
    case 'ArrayExpression':
      return node.elements.every((element) => element && fixedEstree(element, taken));
    case 'ObjectExpression':
      return node.properties.length === 0;
    case 'UnaryExpression':
      return node.operator === 'void' && fixedEstree(node.argument);
    default:
      return false;
  }
}

function fixedTs(node, taken = NONE) {
  if (ts.isBlock(node)) return node.statements.every((statement) => ts.isExpressionStatement(statement) && fixedTs(statement.expression, taken));
  if (ts.isParenthesizedExpression(node)) return fixedTs(node.expression, taken);
  if (ts.isArrayLiteralExpression(node)) return node.elements.every((element) => fixedTs(element, taken));
  if (ts.isObjectLiteralExpression(node)) return node.properties.length === 0;
  if (ts.isNoSubstitutionTemplateLiteral(node) || ts.isStringLiteral(node) || ts.isNumericLiteral(node)) return true;
  if (ts.isIdentifier(node)) return !taken.has(node.text);
  if (ts.isPropertyAccessExpression(node)) {
    let root = node;
    while (ts.isPropertyAccessExpression(root)) root = root.expression;
    return !(ts.isIdentifier(root) && taken.has(root.text));
  }
  if (ts.isVoidExpression(node)) return fixedTs(node.expression);
  return [ts.SyntaxKind.NullKeyword, ts.SyntaxKind.TrueKeyword, ts.SyntaxKind.FalseKeyword].includes(node.kind);
}

const COMMENT = /\/\/|\/\*|^\s*\*|<!--/;

/** True when a comment stands on one of the lines `fromLine` (0-based, clamped) to `toLine`. */
function commentOnLines(lines, fromLine, toLine) {
  for (let line = Math.max(0, fromLine); line <= toLine; line++) if (COMMENT.test(lines[line] ?? '')) return true;
  return false;
}

function lineOf(text, offset) {
  let line = 0;
  for (let i = 0; i < offset; i++) if (text.charCodeAt(i) === 10) line++;
  return line;
}

/** The silent drops of a .svelte file: its scripts and the expressions of its markup. */
function svelteDrops(file, text) {
  const ast = parse(text, { modern: true });
  const lines = text.split('\n');
  const found = [];
  const visit = (node, statementStart) => {
    if (!node || typeof node !== 'object') return;
    if (Array.isArray(node)) {
      for (const child of node) visit(child, statementStart);
      return;
    }
    if (typeof node.type !== 'string') return;
    const start = /Statement$|Declaration$/.test(node.type) && typeof node.start === 'number' ? node.start : statementStart;
    if (node.type === 'CallExpression' && node.callee?.type === 'MemberExpression' && !node.callee.computed) {
      const name = node.callee.property?.name;
      const handler = name === 'catch' ? node.arguments[0] : name === 'then' ? node.arguments[1] : undefined;
      const taken =
        handler && (handler.type === 'ArrowFunctionExpression' || handler.type === 'FunctionExpression')
          ? takenNames(handler.params, (param) => (param.type === 'Identifier' ? param.name : null))
          : null;
      if (taken && fixedEstree(handler.body, taken)) {
        const at = lineOf(text, handler.start);
        const from = lineOf(text, start ?? handler.start) - 1;
        if (!commentOnLines(lines, from, at)) found.push({ file, line: at + 1, what: `.${name}() handler drops the failure` });
      }
    }
    const caught = node.type === 'CatchClause' ? takenNames(node.param ? [node.param] : [], (param) => (param.type === 'Identifier' ? param.name : null)) : null;
    if (caught && fixedEstree(node.body, caught)) {
      if (!COMMENT.test(text.slice(node.body.start, node.body.end))) {
        found.push({ file, line: lineOf(text, node.start) + 1, what: 'catch block drops the failure' });
      }
    }
    for (const [key, value] of Object.entries(node)) {
      if (key !== 'parent' && key !== 'metadata' && value && typeof value === 'object') visit(value, start);
    }
  };
  visit(ast.instance, undefined);
  visit(ast.module, undefined);
  visit(ast.fragment, undefined);
  return found;
}

/** The silent drops of a .ts file. */
function typescriptDrops(file, text) {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const lines = text.split('\n');
  const found = [];
  const lineAt = (offset) => source.getLineAndCharacterOfPosition(offset).line;
  const statementOf = (node) => {
    let at = node;
    while (at.parent && !ts.isBlock(at.parent) && !ts.isSourceFile(at.parent) && !ts.isCaseClause(at.parent)) at = at.parent;
    return at;
  };
  const visit = (node) => {
    if (ts.isCallExpression(node) && ts.isPropertyAccessExpression(node.expression)) {
      const name = node.expression.name.text;
      const handler = name === 'catch' ? node.arguments[0] : name === 'then' ? node.arguments[1] : undefined;
      const taken =
        handler && (ts.isArrowFunction(handler) || ts.isFunctionExpression(handler))
          ? takenNames(handler.parameters, (param) => (ts.isIdentifier(param.name) ? param.name.text : null))
          : null;
      if (taken && fixedTs(handler.body, taken)) {
        const at = lineAt(handler.getStart());
        const from = lineAt(statementOf(node).getStart()) - 1;
        if (!commentOnLines(lines, from, at)) found.push({ file, line: at + 1, what: `.${name}() handler drops the failure` });
      }
    }
    const caught = ts.isCatchClause(node)
      ? takenNames(node.variableDeclaration ? [node.variableDeclaration] : [], (param) => (ts.isIdentifier(param.name) ? param.name.text : null))
      : null;
    if (caught && fixedTs(node.block, caught)) {
      if (!COMMENT.test(text.slice(node.block.getStart(), node.block.getEnd()))) {
        found.push({ file, line: lineAt(node.getStart()) + 1, what: 'catch block drops the failure' });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

/** The silent drops of one file's text; `file` names it and picks the parser. */
export function silentFailures(file, text) {
  if (file.endsWith('.svelte')) return svelteDrops(file, text);
  if (file.endsWith('.ts') || file.endsWith('.js') || file.endsWith('.mjs')) return typescriptDrops(file, text);
  return [];
}

// Tests and their helpers drop failures on purpose; the page's own code is what is checked.
const isTest = (file) => /\.test\.ts$/.test(file) || file.split(path.sep).includes('testing');

function sourcesUnder(entry) {
  if (fs.statSync(entry).isFile()) return [entry];
  return fs
    .readdirSync(entry, { withFileTypes: true })
    .flatMap((item) => sourcesUnder(path.join(entry, item.name)))
    .filter((file) => /\.(svelte|ts)$/.test(file) && !isTest(file));
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  const roots = process.argv.length > 2 ? process.argv.slice(2) : ['src'];
  const drops = roots.flatMap(sourcesUnder).flatMap((file) => silentFailures(file, fs.readFileSync(file, 'utf8')));
  for (const drop of drops) console.error(`${drop.file}:${drop.line}: ${drop.what}: show it to the user, or say in a comment why it is safe to drop`);
  if (drops.length > 0) {
    console.error(`silent failures: ${drops.length}`);
    process.exit(1);
  }
  console.log('silent failures: none');
}

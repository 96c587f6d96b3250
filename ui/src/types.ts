// The records the back end sends; the UI only reads them.

export type Phase =
  | 'logged_out'
  | 'needs_consent'
  | 'paused'
  | 'syncing'
  | 'idle'
  | 'attention'
  | 'offline';

export type ThemeName = 'system' | 'light' | 'dark';

export interface Account {
  email: string;
  name: string | null;
  workspace_id: string;
  workspace_name: string;
}

export interface Exemption {
  status: string;
  note?: string | null;
}

export interface ContentPolicy {
  policy?: string;
  can_change?: boolean;
  enabled: boolean;
  reason?: string;
  exemption?: Exemption | null;
}

export interface ToolStatus {
  tool: string;
  detected: boolean;
  sessions_today: number;
  tokens_today: number;
  sessions_7d: number;
  tokens_7d: number;
  backfill_done: number;
  backfill_total: number;
  errors: number;
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export interface StatusSnapshot {
  phase: Phase;
  status_line: string;
  account: Account | null;
  content_capture: ContentPolicy | null;
  last_sync_at: number | null;
  next_retry_at: number | null;
  error: string | null;
  backfill_done: number;
  backfill_total: number;
  tools: ToolStatus[];
  theme: ThemeName;
  paused: boolean;
  autostart: boolean;
  dashboard_url: string;
  ingest_url: string;
  dev: boolean;
  demo: boolean;
  version: string;
  os: string;
  initial_screen: string | null;
  auto_update: boolean;
  update: UpdateInfo | null;
  update_progress: number | null;
}

/** The argument of the statistics and session commands: a half-open range in epoch ms. */
export interface Filter {
  tool: string | null;
  project: string | null;
  from: number;
  to: number;
}

export type RangeId = 'today' | 'yesterday' | '7d' | '30d' | '90d';

/** What the filter bar holds and local storage keeps. */
export interface UiFilters {
  tool: string | null;
  range: RangeId;
  project: string | null;
}

export interface TokenSplit {
  input: number;
  output: number;
  cache_read: number;
  cache_write: number;
  reasoning?: number;
}

export interface SessionRow {
  id: string;
  tool: string;
  title: string | null;
  project: string | null;
  model: string | null;
  started: number;
  ended: number | null;
  requests: number;
  tokens: number;
  /** The same rows as `tokens` by kind, cache reads included; absent from an older back end. */
  token_split?: TokenSplit;
  cost_usd: number | null;
  git_branch: string | null;
  subagents?: SessionRow[];
}

export interface OverviewBucket {
  start: number;
  cost_usd: number | null;
  tokens: number;
  requests: number;
  by_tool: Record<string, number>;
}

export interface OverviewToolRow {
  tool: string;
  cost_usd: number | null;
  tokens: number;
  sessions: number;
  requests: number;
  active_hours: number;
  cache_read: number;
}

export interface StatsOverview {
  cost_usd: number | null;
  unpriced_tokens: number;
  tokens: TokenSplit;
  sessions: number;
  requests: number;
  active_hours: number;
  bucket: 'hour' | 'day';
  buckets: OverviewBucket[];
  by_tool: OverviewToolRow[];
  tools_detected: string[];
  tools_last_active: Record<string, number>;
}

export interface ModelStats {
  model: string;
  tool: string;
  cost_usd: number | null;
  tokens: number;
  requests: number;
  share: number;
}

export interface ProjectStats {
  project: string;
  tools: string[];
  cost_usd: number | null;
  sessions: number;
  requests: number;
  tokens: number;
  last_active: number;
}

export interface SessionPage {
  total: number;
  items: SessionRow[];
}

export type TurnKind = 'user' | 'assistant' | 'system' | 'tool_call' | 'tool_result';

export interface Turn {
  at: number | null;
  kind: TurnKind;
  text: string;
  model: string | null;
  tool_name: string | null;
  tokens: TokenSplit | null;
  cost_usd: number | null;
}

export interface SessionDetail {
  session: SessionRow;
  turns: Turn[];
  truncated: boolean;
  /** Whether Vigil reads this session's tool turn by turn: no turns then means its file is gone. */
  keeps_transcripts: boolean;
}

export interface LimitWindow {
  label: string;
  used_pct: number;
  resets_at: number | null;
}

export interface ToolLimits {
  tool: string;
  plan: string | null;
  status: 'ok' | 'unavailable';
  windows: LimitWindow[];
  note: string | null;
  as_of: number | null;
  hook?: boolean;
}

export interface ClaudeHookStatus {
  detected: boolean;
  on: boolean;
  /**
   * Why the switch can't change the hook now: the sentence that turning it on (while off), or off
   * (while on), would be refused with. Absent when it can.
   */
  blocked?: string;
}

export interface PayloadPreview {
  json: string;
  tool: string | null;
  sessions?: number;
  rows?: number;
}

/** One row of `recent_sessions`; its time is the store's UTC text, not milliseconds. */
export interface RecentSessionRow {
  tool: string;
  project: string;
  model: string;
  tokens: number;
  last_activity_at: string;
}

import { ChevronDown, FolderGit2, X } from 'lucide-react';
import { type KeyboardEvent, type RefObject, useLayoutEffect, useRef, useState } from 'react';
import { ToolMark } from '../components/marks';
import { MiddleCut } from '../components/text';
import { type SetFilters, useWidthChanges } from '../hooks';
import { isRangeId, RANGE_PRESETS } from '../ranges';
import { toolLabel } from '../tools';
import type { UiFilters } from '../types';

/** How many rows items `widths` wide take in `width`, `gap` apart, each row filled before the next. */
export function rowsTaken(widths: readonly number[], gap: number, width: number): number {
  let rows = 0;
  let used = Infinity;
  for (const w of widths) {
    // A hair of room for widths read back as fractions.
    if (used + gap + w <= width + 0.01) used += gap + w;
    else {
      rows++;
      used = w;
    }
  }
  return rows;
}

/**
 * Whether the chosen chip has room for its whole name: the chips take as many rows as they do as
 * marks alone, so choosing a tool never changes the bar's height, but where those rows leave the
 * room the chosen chip takes it rather than cut its name. Read again as the chips' width changes
 * or the fonts load. `chosen` names the chosen tool among the tools listed, null for all tools.
 */
function useNameRoom(tabs: RefObject<HTMLDivElement | null>, chosen: string | null): boolean {
  const layout = useWidthChanges(tabs);
  const [room, setRoom] = useState(false);
  useLayoutEffect(() => {
    const el = tabs.current;
    if (!el || chosen === null || typeof ResizeObserver === 'undefined') return;
    const chips = [...el.children] as HTMLElement[];
    const marks: number[] = [];
    const whole: number[] = [];
    for (const chip of chips) {
      const w = chip.getBoundingClientRect().width;
      const name = chip.getAttribute('aria-checked') === 'true' ? chip.querySelector<HTMLElement>('.tt-name') : null;
      marks.push(name ? parseFloat(getComputedStyle(chip).minWidth) || w : w);
      whole.push(name ? w - name.clientWidth + name.scrollWidth : w);
    }
    const style = getComputedStyle(el);
    const gap = parseFloat(style.columnGap) || 0;
    const width = el.clientWidth;
    setRoom(Math.max(...whole) <= width && rowsTaken(whole, gap, width) === rowsTaken(marks, gap, width));
  }, [tabs, chosen, layout]);
  return chosen !== null && room;
}

export function FilterBar({
  filters,
  setFilters,
  tools,
  projects,
}: {
  filters: UiFilters;
  setFilters: SetFilters;
  tools: string[];
  projects: string[];
}) {
  const entries: (string | null)[] = [null, ...tools];
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const tabs = useRef<HTMLDivElement>(null);
  const nameRoom = useNameRoom(tabs, filters.tool === null ? null : `${filters.tool} of ${tools.join(' ')}`);

  const onToolKey = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    // A stored tool that is no longer listed sits just before "All tools".
    const at = entries.indexOf(filters.tool);
    const next = (at + step + entries.length) % entries.length;
    setFilters({ ...filters, tool: entries[next] });
    buttons.current[next]?.focus();
  };

  const project = filters.project;
  const projectOptions = project !== null && !projects.includes(project) ? [project, ...projects] : projects;

  return (
    <div className="filterbar">
      <div ref={tabs} className={nameRoom ? 'tooltabs name-room' : 'tooltabs'} role="radiogroup" aria-label="Tool">
        {entries.map((tool, i) => {
          const checked = filters.tool === tool;
          const label = tool === null ? 'All tools' : toolLabel(tool);
          return (
            <button
              key={tool ?? ''}
              ref={(el) => {
                buttons.current[i] = el;
              }}
              type="button"
              role="radio"
              aria-checked={checked}
              aria-label={label}
              title={tool === null ? undefined : label}
              tabIndex={checked ? 0 : -1}
              onClick={() => setFilters({ ...filters, tool })}
              onKeyDown={onToolKey}
            >
              {tool === null ? (
                'All tools'
              ) : (
                <>
                  <ToolMark tool={tool} size="xs" />
                  <span className="tt-name">{label}</span>
                </>
              )}
            </button>
          );
        })}
      </div>
      <div className="filters-right">
        {projects.length > 0 || project !== null ? (
          <label className={project !== null ? 'select project on' : 'select project'}>
            <FolderGit2 size={14} strokeWidth={1.5} aria-hidden="true" />
            <span className="sr-only">Project</span>
            {/* The select keeps its place whether a project is chosen or not, so choosing one by
                keyboard leaves the focus on it. */}
            <span className="select-slot">
              {project !== null ? (
                // The chosen name is cut as the projects table cuts it, its end kept, so names that
                // share a long start read apart; the select lies over it, unseen, and takes the clicks.
                <span className="select-face" aria-hidden="true">
                  <MiddleCut text={project} />
                </span>
              ) : null}
              <select
                value={project ?? ''}
                title={project ?? undefined}
                onChange={(e) => setFilters({ ...filters, project: e.target.value === '' ? null : e.target.value })}
              >
                <option value="">All projects</option>
                {projectOptions.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </span>
            {project !== null ? (
              <button
                type="button"
                className="clear"
                aria-label="Clear project filter"
                onClick={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  setFilters({ ...filters, project: null });
                }}
              >
                <X size={12} strokeWidth={2} aria-hidden="true" />
              </button>
            ) : (
              <ChevronDown size={14} strokeWidth={1.5} aria-hidden="true" />
            )}
          </label>
        ) : (
          // A tool without projects keeps the bar as it was: the select's room stays.
          <span className="select-room" aria-hidden="true" />
        )}
        <label className="select" title="Local time">
          <span className="sr-only">Date range</span>
          <select
            value={filters.range}
            onChange={(e) => {
              if (isRangeId(e.target.value)) setFilters({ ...filters, range: e.target.value });
            }}
          >
            {RANGE_PRESETS.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.label}
              </option>
            ))}
          </select>
          <ChevronDown size={14} strokeWidth={1.5} aria-hidden="true" />
        </label>
      </div>
    </div>
  );
}

#pragma once
// Which of the two programs this process is. The common code is compiled into
// both and differs between them in a few texts, one port and one bind rule.
enum class Program { Outgoing, Incoming };

Program activeProgram();

// Each program's entry routine calls this first; tests switch it to exercise
// both variants in one process.
void setActiveProgram(Program program);
